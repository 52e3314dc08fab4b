// The sideband bridge's message registers (0:31.1, 0xD0-0xDF) as firmware programs them: when
// the bridge answers, what each opcode does to a port's registers, the completion statuses, the
// busy bit (for some reads, for good, before the first message), and the record of each message.
#include "sim/hw/sideband_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/hw/sideband_fabric.h"
#include "tests/sim/hw/hardware_fixture.h"

namespace sim::test {
namespace {

// The addresses of the bridge's configuration space in the memory-mapped window, so the plain MMIO
// helpers reach the registers without configuration cycles.
constexpr UINTN kBridge = SidebandBridge::kConfigBase;
constexpr UINTN kAddress = kBridge + 0xD0, kData = kBridge + 0xD4, kStatus = kBridge + 0xD8, kRouting = kBridge + 0xDA,
                kAddressHigh = kBridge + 0xDC;
// A port that is not a GPIO community: it answers once a test gives it a register with
// SetRegister, which is why the tests that expect a completion other than no response call that
// first.
constexpr UINT8 kPlainPort = 0x82;

// Loads a message into the registers and sets the busy bit to start it.
void StartMessage(UINT8 port, UINT32 offset, UINT8 opcode, UINT32 data) {
  // The port goes in bits 31-24 and the low half of the offset in bits 15-0; the rest of the
  // offset goes to the high register. Port 0x82 with offset 0x10010 becomes 0x82000010 here and 1
  // there.
  HwMmioWrite32(kAddress, UINT32{port} << 24 | (offset & 0xFFFF));
  HwMmioWrite32(kAddressHigh, offset >> 16);
  // The opcode sits in the high byte. The busy bit stays clear in this write, so nothing starts
  // before the routing and data are in place.
  HwMmioWrite16(kStatus, static_cast<UINT16>(opcode << 8));
  HwMmioWrite16(kRouting, 0xF000);
  HwMmioWrite32(kData, data);
  // This must come last: setting bit 0 starts the message with whatever the registers hold, and
  // writes made while the bridge is busy are ignored.
  HwMmioWrite16(kStatus, static_cast<UINT16>(opcode << 8 | 1));
}

// Reads the status word until the busy bit clears (at most `limit` reads); the word that
// showed it clear, or nothing.
std::optional<UINT16> WaitIdle(UINT64& reads, UINT64 limit = 1000) {
  // The count includes the read that showed the bit clear, so a message busy for 3 reads leaves 4
  // in reads. After a timeout it holds limit + 1, although limit reads were made.
  for (reads = 1; reads <= limit; ++reads)
    if (UINT16 status = HwMmioRead16(kStatus); (status & 1) == 0) return status;
  return std::nullopt;
}

HardwareSpec BridgeMachine(const SidebandBridgeSpec& bridge = {}) {
  HardwareSpec spec;
  // The bridge answers only if its PCI function is listed, so a bridge spec alone would leave
  // Bridge() null.
  AddSidebandBridgeFunction(spec);
  spec.sidebandBridge = bridge;
  return spec;
}

TEST(SidebandBridge, AnswersOnlyWhenItsFunctionIsListedWithAVendorId) {
  {
    HardwareMachine machine;
    EXPECT_EQ(machine.Hardware().Bridge(), nullptr);
    EXPECT_EQ(HwMmioRead16(kStatus), 0xFFFF);  // an absent function reads all ones
  }
  {
    HardwareSpec spec;
    // A vendor ID of 0xFFFF is what an absent PCI function reads as, so listing the function this
    // way must give the same result as not listing it.
    AddSidebandBridgeFunction(spec, 0xFFFF);  // listed, but hidden
    HardwareMachine machine(spec);
    EXPECT_EQ(machine.Hardware().Bridge(), nullptr);
    EXPECT_EQ(HwMmioRead16(kBridge), 0xFFFF);
  }
  HardwareMachine machine(BridgeMachine());
  ASSERT_NE(machine.Hardware().Bridge(), nullptr);
  EXPECT_EQ(HwMmioRead16(kBridge), 0x8086);
  EXPECT_EQ(HwMmioRead16(kStatus), 0x0000);
}

// One message to a port with a plain register (0x82:0x0010 = 0x11111111) or a GPIO community.
struct MessageCase {
  const char* name;
  UINT8 port;
  UINT32 offset;
  UINT8 opcode;
  // Differs from the completion below where the bridge refuses a message itself: an unknown opcode
  // ends in 1 and a port without registers in 2, though the configured outcome is 0.
  UINT8 status;  // the bridge's outcome for it
  UINT8 completion;
  UINT32 dataAfter;      // the data register once it completed
  UINT32 registerAfter;  // 0x82:0x0010 afterwards
};

class SidebandMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(SidebandMessages, CarryOutWhatSucceedsAndReportTheCompletionStatus) {
  const MessageCase& c = GetParam();
  HardwareMachine machine(BridgeMachine({.outcome = {.completionStatus = c.status}}));
  SidebandFabric& fabric = machine.Hardware().Sideband();
  fabric.SetRegister(kPlainPort, 0x10, 0x11111111);
  StartMessage(c.port, c.offset, c.opcode, 0x22222222);
  UINT64 reads = 0;
  const std::optional<UINT16> status = WaitIdle(reads);
  ASSERT_TRUE(status);
  // The completion status is bits 2-1 and the busy bit is 0 by now: opcode 0x06 with completion 2
  // reads 0x0604.
  EXPECT_EQ(*status, c.opcode << 8 | c.completion << 1);
  // The data sent, 0x22222222, remains after a write or a failure; a successful read replaces it
  // with the register's value.
  EXPECT_EQ(HwMmioRead32(kData), c.dataAfter);
  EXPECT_EQ(fabric.Register(kPlainPort, 0x10), c.registerAfter);
  // Failed messages are recorded too, so one record is expected whatever the completion.
  const std::vector<SidebandEvent> messages = fabric.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].port, c.port);
  EXPECT_EQ(messages[0].offset, c.offset);
  EXPECT_EQ(messages[0].opcode, c.opcode);
  EXPECT_EQ(messages[0].value, 0x22222222u);
  EXPECT_EQ(messages[0].routing, 0xF000);
  EXPECT_EQ(messages[0].completion, c.completion);
}

// Reading an unlisted offset of a port that has registers succeeds with all ones, whereas a port
// with no registers gives no response. Offset 0x10010 shares its low 16 bits with the listed
// 0x0010, so a bridge that dropped the high half would change that register and fail the row.
const MessageCase kMessageCases[] = {
    {"MemoryRead", kPlainPort, 0x10, 0x00, 0, 0, 0x11111111, 0x11111111},
    {"MemoryWrite", kPlainPort, 0x10, 0x01, 0, 0, 0x22222222, 0x22222222},
    {"ConfigurationRead", kPlainPort, 0x10, 0x04, 0, 0, 0x11111111, 0x11111111},
    {"ConfigurationWrite", kPlainPort, 0x10, 0x05, 0, 0, 0x22222222, 0x22222222},
    {"PrivateRead", kPlainPort, 0x10, 0x06, 0, 0, 0x11111111, 0x11111111},
    {"PrivateWrite", kPlainPort, 0x10, 0x07, 0, 0, 0x22222222, 0x22222222},
    {"LockWrite", kPlainPort, 0x10, 0x13, 0, 0, 0x22222222, 0x22222222},
    {"ReadWithoutARegister", kPlainPort, 0x14, 0x06, 0, 0, 0xFFFFFFFF, 0x11111111},
    {"UnknownOpcodeIsAnError", kPlainPort, 0x10, 0x02, 0, 1, 0x22222222, 0x11111111},
    {"PortWithoutRegistersGivesNoResponse", 0x42, 0x10, 0x06, 0, 2, 0x22222222, 0x11111111},
    {"OffsetPast64KiBGivesNoResponse", kPlainPort, 0x10010, 0x07, 0, 2, 0x22222222, 0x11111111},
    {"ErrorWriteHasNoEffect", kPlainPort, 0x10, 0x07, 1, 1, 0x22222222, 0x11111111},
    {"NoResponseReadLeavesTheData", kPlainPort, 0x10, 0x06, 2, 2, 0x22222222, 0x11111111},
    {"OtherErrorWriteHasNoEffect", kPlainPort, 0x10, 0x13, 3, 3, 0x22222222, 0x11111111},
};
INSTANTIATE_TEST_SUITE_P(Bridge, SidebandMessages, testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SidebandBridge, ShowsBusyForTheConfiguredReadsOfEachMessage) {
  // The entry keyed 2 applies to the second message and replaces the general outcome whole, so
  // that message is busy for 10 reads, not 3.
  HardwareMachine machine(BridgeMachine({.outcome = {.busyReads = 3},
                                         .messages = {{2, {.completionStatus = 2, .busyReads = 10}}},
                                         .busyReadsAtStart = 5}));
  machine.Hardware().Sideband().SetRegister(kPlainPort, 0, 0);
  UINT64 reads = 0;
  ASSERT_TRUE(WaitIdle(reads));  // the transaction in flight at boot
  // Five busy reads, then the one that shows the bit clear.
  EXPECT_EQ(reads, 6u);
  EXPECT_TRUE(machine.Hardware().Sideband().Messages().empty());
  StartMessage(kPlainPort, 0, 0x06, 0);
  EXPECT_EQ(WaitIdle(reads), 0x0600);
  EXPECT_EQ(reads, 4u);
  StartMessage(kPlainPort, 0, 0x06, 0);
  EXPECT_EQ(WaitIdle(reads), 0x0604);  // the second message: its own outcome, no response
  EXPECT_EQ(reads, 11u);
  // The transaction in flight at boot is not counted as a message.
  EXPECT_EQ(machine.Hardware().Bridge()->MessagesStarted(), 2u);
}

TEST(SidebandBridge, AStuckMessageNeverCompletesNorTakesEffect) {
  HardwareMachine machine(BridgeMachine({.messages = {{1, {.stuckBusy = true}}}}));
  SidebandFabric& fabric = machine.Hardware().Sideband();
  fabric.SetRegister(kPlainPort, 0, 0);
  StartMessage(kPlainPort, 0, 0x07, 5);
  UINT64 reads = 0;
  EXPECT_FALSE(WaitIdle(reads, 100000));
  EXPECT_EQ(fabric.Register(kPlainPort, 0), 0u);
  // The message is recorded when it starts, so it is present here with its completion still empty.
  ASSERT_EQ(fabric.Messages().size(), 1u);
  EXPECT_FALSE(fabric.Messages()[0].completion);
  EXPECT_EQ(machine.Log().Entries("sideband").at(0).text,
            "message 0x07 to port 0x82 offset 0x0000: the bridge stays busy");
}

TEST(SidebandBridge, IgnoresWritesWhileBusyAndKeepsItsCompletionBits) {
  HardwareMachine machine(BridgeMachine({.outcome = {.completionStatus = 1, .busyReads = 2}}));
  machine.Hardware().Sideband().SetRegister(kPlainPort, 0, 0);
  StartMessage(kPlainPort, 0, 0x07, 5);
  HwMmioWrite32(kData, 9);         // ignored: the message is in flight
  HwMmioWrite16(kStatus, 0x0701);  // no second start
  UINT64 reads = 0;
  // Opcode 0x07 in the high byte and completion 1 shifted left by one.
  EXPECT_EQ(WaitIdle(reads), 0x0702);
  EXPECT_EQ(HwMmioRead32(kData), 5u);
  // Bit 0 is clear in this value, so it starts nothing. Of the low byte 0xFE, bits 7-3 are stored,
  // while bits 2-1 keep the earlier completion of 1 instead of taking 3, which gives 0xFA.
  HwMmioWrite16(kStatus, 0x07FE);  // firmware cannot clear or set the completion bits
  EXPECT_EQ(HwMmioRead16(kStatus), 0x07FA);
  EXPECT_EQ(machine.Hardware().Sideband().Messages().size(), 1u);
}

TEST(SidebandBridge, ALaterModelOfTheStatusWordTakesItFromTheShortPath) {
  HardwareMachine machine(BridgeMachine({.stuckBusyAtStart = true}));
  EXPECT_EQ(HwMmioRead16(kStatus), 0x0001);
  // The new device covers just the two bytes of the status word, and the mapping made last wins
  // over the bridge's.
  machine.Hardware().MapMmio(kStatus, 2, MmioDevice{[](UINTN, UINT8) { return UINT32{0x0600}; }, {}});
  EXPECT_EQ(HwMmioRead16(kStatus), 0x0600);
  // Still 1 from the read before the mapping: the second read did not reach the bridge.
  EXPECT_EQ(machine.Hardware().Bridge()->StatusReads(), 1u);
}

TEST(SidebandBridge, AWaitOnAStuckBridgeStaysOneAccessRecord) {
  HardwareMachine machine(BridgeMachine({.stuckBusyAtStart = true}));
  machine.Hardware().ClearAccesses();
  UINT64 reads = 0;
  EXPECT_FALSE(WaitIdle(reads, 1'000'000));
  // Identical reads in a row fold into one record with a count, which keeps a long poll from
  // growing the list; the total access count below still includes each read.
  ASSERT_EQ(machine.Hardware().Accesses().size(), 1u);
  EXPECT_EQ(machine.Hardware().Accesses()[0].count, 1'000'000u);
  EXPECT_EQ(machine.Hardware().Accesses()[0].value, 0x0001u);
  EXPECT_EQ(machine.Hardware().MmioAccessCount(), 1'000'000u);
}

TEST(SidebandBridge, LogsEachMessageWithItsOutcome) {
  HardwareMachine machine(BridgeMachine());
  machine.Hardware().Sideband().SetRegister(kPlainPort, 0x10, 0xAB);
  StartMessage(0x6E, 0x94, 0x13, 0x20);
  UINT64 reads = 0;
  (void)WaitIdle(reads);
  // The wait before this is required, since a start written while the first message is in flight
  // would be ignored.
  StartMessage(kPlainPort, 0x10, 0x06, 0);
  (void)WaitIdle(reads);
  const std::vector<LogEntry> records = machine.Log().Entries("sideband");
  ASSERT_EQ(records.size(), 2u);
  // A write's record shows the data sent, while a read's shows the value that came back.
  EXPECT_EQ(records[0].text, "message 0x13 (GPIO lock write) to port 0x6E offset 0x0094, data 0x00000020: success");
  EXPECT_EQ(records[1].text, "message 0x06 (private read) to port 0x82 offset 0x0010: success, read 0x000000AB");
}

}  // namespace
}  // namespace sim::test
