// Sideband messages through the bridge's message registers: the opcodes, the register
// sequence of a message, the completion statuses and the busy-bit waits.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "nvme_feature_policy/sideband.h"
#include "tests/nvme_feature_policy/policy_fixture.h"

namespace {

using nvme_test::PolicyTest;
using nvme_test::SidebandEvent;
using nvme_test::SidebandModel;

// Number of status-word reads a stuck wait makes before it gives up. The two timeout tests compare
// against it exactly, so a new poll bound in the message code has to be matched here.
constexpr UINT32 kBusyPollLimit = 0x0FFFFFFF;

// One write to the bridge, with its address cut down to a register offset. The member-wise
// equality lets a test compare a whole sequence at once, so a wrong order, width or value fails
// the same way as a missing write.
struct BridgeWrite {
  UINT32 offset;  // within the bridge's configuration space
  UINT8 width;
  UINT32 value;
  bool operator==(const BridgeWrite&) const = default;
};

// Lets gtest print a failed sequence readably. The width goes through int because a UINT8 would be
// streamed as a character.
std::ostream& operator<<(std::ostream& os, const BridgeWrite& w) {
  return os << "{0x" << std::hex << w.offset << ", " << std::dec << int{w.width} << ", 0x" << std::hex << w.value
            << "}";
}

// Picks the writes that fall in the bridge's 256-byte configuration space out of the full hardware
// access log, in log order. A write to 0xC00F90D8 comes out with offset 0xD8, while sideband
// window writes and all reads are dropped.
std::vector<BridgeWrite> BridgeWrites(const sim::MachineHardware& hw) {
  std::vector<BridgeWrite> writes;
  for (const sim::AccessRecord& r : hw.Accesses()) {
    if (r.kind != sim::AccessKind::MmioWrite || r.address < SidebandModel::kBridgeConfig ||
        r.address >= SidebandModel::kBridgeConfig + 0x100)
      continue;
    // One log record can stand for several equal accesses, so it is expanded here; otherwise a
    // repeated write would look like a single one.
    for (UINT64 i = 0; i < r.count; ++i)
      writes.push_back({static_cast<UINT32>(r.address - SidebandModel::kBridgeConfig), r.width, r.value});
  }
  return writes;
}

// Adds up record counts instead of listing the reads, since a stuck wait makes hundreds of
// millions of them. It matches the exact address of the status word, so reads of the neighbouring
// registers do not count.
UINT64 StatusWordReads(const sim::MachineHardware& hw) {
  UINT64 reads = 0;
  for (const sim::AccessRecord& r : hw.Accesses())
    if (r.kind == sim::AccessKind::MmioRead && r.address == SidebandModel::kBridgeConfig + 0xD8) reads += r.count;
  return reads;
}

using SidebandMessageTest = PolicyTest;

TEST_F(SidebandMessageTest, UnknownOpcodeOrMissingPointerIsRefusedBeforeAnyRegisterAccess) {
  for (UINT8 opcode : {0x02, 0x03, 0x08, 0x12, 0x14, 0xFF}) {
    Hardware().ClearAccesses();
    UINT32 data = 0x1234;
    UINT8 response = 0x77;
    EXPECT_EQ(SidebandMessage(0x6E, 0x20, opcode, &data, &response), EFI_INVALID_PARAMETER) << int{opcode};
    // The whole access log must be empty, not just the bridge's part of it, so the argument checks
    // have to come before any other hardware access the call makes.
    EXPECT_TRUE(Hardware().Accesses().empty()) << int{opcode};
    EXPECT_EQ(data, 0x1234u);
    EXPECT_EQ(response, 0x77);
  }
  UINT32 data = 0;
  UINT8 response = 0;
  Hardware().ClearAccesses();
  // Each refusal here has a valid opcode and one null pointer, so the two pointer checks are
  // proved separately.
  EXPECT_EQ(SidebandMessage(0x6E, 0x20, SidebandOpGpioLockWrite, nullptr, &response), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SidebandMessage(0x6E, 0x20, SidebandOpMemRead, &data, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Hardware().Accesses().empty());
}

struct OpcodeCase {
  const char* name;
  UINT8 opcode;
  bool writes;  // carries the data value; otherwise reads the register back into it
};

class SidebandOpcode : public PolicyTest, public ::testing::WithParamInterface<OpcodeCase> {};

TEST_P(SidebandOpcode, LoadsTheMessageRegistersInOrderAndMovesTheData) {
  const OpcodeCase& c = GetParam();
  constexpr UINT8 kPort = 0x6D;
  constexpr UINT64 kOffset = 0xABCD1234;
  // The model keys its registers by the low 16 offset bits, so a message to 0xABCD1234 reads the
  // value stored at 0x1234. The upper half is still checked, through the 0xDC write and the trace.
  Sideband().SetRegister(kPort, 0x1234, 0x11112222);
  Hardware().ClearAccesses();
  UINT32 data = 0xCAFEF00D;
  UINT8 response = 0x77;

  ASSERT_EQ(SidebandMessage(kPort, kOffset, c.opcode, &data, &response), EFI_SUCCESS);

  // A read must load zero into the data register; the caller's 0xCAFEF00D showing up there would
  // mean stale input was sent with the message.
  const UINT32 dataWritten = c.writes ? 0xCAFEF00D : 0;
  // The start write has to be last, because the bridge acts on whatever the other registers hold
  // at that moment. For PrivateRead the status word is written as 0x0600 and then 0x0601, and the
  // address register as 0x6D001234.
  const std::vector<BridgeWrite> expected = {
      {0xD0, 4, UINT32{kPort} << 24 | 0x1234},  // port and offset bits 0-15
      {0xDC, 4, 0xABCD},                        // offset bits 16-31
      {0xD8, 2, UINT32{c.opcode} << 8},         // opcode, bits 0-6 as they were
      {0xDA, 2, 0xF000},                        // routing
      {0xD4, 4, dataWritten},                   // data
      {0xD8, 2, UINT32{c.opcode} << 8 | 1},     // start
  };
  EXPECT_EQ(BridgeWrites(Hardware()), expected);
  ASSERT_EQ(Sideband().Messages().size(), 1u);
  EXPECT_EQ(Sideband().Messages()[0],
            (SidebandEvent{SidebandEvent::Kind::Message, kPort, 0xABCD1234, dataWritten, c.opcode, 0xF000}));
  EXPECT_EQ(response, 0);
  // A write leaves the caller's value as it was, while a read replaces it with the register's
  // content.
  EXPECT_EQ(data, c.writes ? 0xCAFEF00D : 0x11112222u);
}

INSTANTIATE_TEST_SUITE_P(Opcodes, SidebandOpcode,
                         ::testing::Values(OpcodeCase{"MemRead", 0x00, false}, OpcodeCase{"MemWrite", 0x01, true},
                                           OpcodeCase{"PciConfigRead", 0x04, false},
                                           OpcodeCase{"PciConfigWrite", 0x05, true},
                                           OpcodeCase{"PrivateRead", 0x06, false},
                                           OpcodeCase{"PrivateWrite", 0x07, true},
                                           OpcodeCase{"GpioLockWrite", 0x13, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CompletionCase {
  const char* name;
  UINT8 status;
  EFI_STATUS result;
};

class SidebandCompletion : public PolicyTest, public ::testing::WithParamInterface<CompletionCase> {};

// On a failed completion the model leaves 0xBAD0BAD0 in the data register. The caller's 0x01020304
// must survive, which shows that the data register is copied out only after the status has been
// checked.
TEST_P(SidebandCompletion, StatusGoesToTheResponseAndOnlySuccessReturnsData) {
  const CompletionCase& c = GetParam();
  Sideband().SetRegister(0x6A, 0x80, 0x55AA55AA);
  Sideband().SetCompletionStatus(c.status);
  UINT32 data = 0x01020304;
  UINT8 response = 0x77;
  EXPECT_EQ(SidebandMessage(0x6A, 0x80, SidebandOpPrivateRead, &data, &response), c.result);
  EXPECT_EQ(response, c.status);
  EXPECT_EQ(data, c.status == 0 ? 0x55AA55AAu : 0x01020304u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SidebandCompletion,
                         ::testing::Values(CompletionCase{"Done", 0, EFI_SUCCESS},
                                           CompletionCase{"Error", 1, EFI_DEVICE_ERROR},
                                           CompletionCase{"NoResponse", 2, EFI_NO_RESPONSE},
                                           CompletionCase{"ErrorHigh", 3, EFI_DEVICE_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SidebandMessageTest, OpcodeLoadKeepsTheLowBitsThatTheLastCompletionLeft) {
  Sideband().SetCompletionStatus(3);
  UINT32 data = 1;
  UINT8 response = 0;
  ASSERT_EQ(SidebandMessage(0x6E, 0x90, SidebandOpGpioLockWrite, &data, &response), EFI_DEVICE_ERROR);
  // The second message completes normally, and clearing the log leaves just its own writes to
  // compare.
  Sideband().SetCompletionStatus(0);
  Hardware().ClearAccesses();
  ASSERT_EQ(SidebandMessage(0x6E, 0x90, SidebandOpGpioLockWrite, &data, &response), EFI_SUCCESS);
  std::vector<BridgeWrite> statusWrites;
  for (const BridgeWrite& w : BridgeWrites(Hardware()))
    if (w.offset == 0xD8) statusWrites.push_back(w);
  // Status 3 sits in bits 1-2 as 0x06, so the first message leaves 0x1306 in the status word. The
  // second load keeps those bits and writes 0x1306, and the start adds bit 0 to give 0x1307.
  EXPECT_EQ(statusWrites, (std::vector<BridgeWrite>{{0xD8, 2, 0x1306}, {0xD8, 2, 0x1307}}));
}

TEST_F(SidebandMessageTest, InvisibleBridgeIsADeviceErrorWithNothingSent) {
  nvme_test::PolicyMachine machine;
  machine.sidebandBridge = false;
  // Restarts the fixture on a machine without the bridge function. The result code is the same as
  // for a failed completion, but the untouched response byte tells a caller that no message went
  // out.
  Start(machine);
  UINT32 data = 7;
  UINT8 response = 0x77;
  EXPECT_EQ(SidebandMessage(0x6E, 0x90, SidebandOpGpioLockWrite, &data, &response), EFI_DEVICE_ERROR);
  EXPECT_TRUE(BridgeWrites(Hardware()).empty());
  EXPECT_EQ(StatusWordReads(Hardware()), 0u);
  EXPECT_EQ(response, 0x77);
}

TEST_F(SidebandMessageTest, TransactionInFlightIsWaitedFor) {
  // Far below the poll limit, so the wait must outlast the busy reads and then send the message
  // exactly once.
  Sideband().SetBusyReadsBeforeFirst(5000);
  UINT32 data = 9;
  UINT8 response = 0x77;
  EXPECT_EQ(SidebandMessage(0x6E, 0x90, SidebandOpGpioLockWrite, &data, &response), EFI_SUCCESS);
  EXPECT_EQ(Sideband().Messages().size(), 1u);
  EXPECT_EQ(Sideband().Register(0x6E, 0x90), 9u);
}

// Each stuck wait polls the status word exactly 268,435,455 times, without delay.
TEST_F(SidebandMessageTest, BusyBitStuckBeforeTheMessageTimesOutWithNothingSent) {
  // The model counts this value down by one per read, so it cannot run out within the poll limit.
  Sideband().SetBusyReadsBeforeFirst(std::numeric_limits<UINT64>::max());
  UINT32 data = 9;
  UINT8 response = 0x77;
  EXPECT_EQ(SidebandMessage(0x6E, 0x90, SidebandOpGpioLockWrite, &data, &response), EFI_TIMEOUT);
  EXPECT_EQ(StatusWordReads(Hardware()), kBusyPollLimit);
  EXPECT_TRUE(BridgeWrites(Hardware()).empty());
  EXPECT_EQ(response, 0x77);
  EXPECT_EQ(Hardware().PauseCount(), 0u);
}

TEST_F(SidebandMessageTest, BusyBitStuckAfterTheStartTimesOutWithTheResponseStillUnsent) {
  // The model records the message and then holds the busy bit. Unlike the timeout before the
  // message, this one changes the response, so a caller can tell the two apart; the data stays as
  // it was because no completion was seen.
  Sideband().SetStuckAfterStart(true);
  UINT32 data = 9;
  UINT8 response = 0x77;
  EXPECT_EQ(SidebandMessage(0x6E, 0x90, SidebandOpPrivateRead, &data, &response), EFI_TIMEOUT);
  EXPECT_EQ(response, SidebandResponseNotSent);
  EXPECT_EQ(data, 9u);
  // Reads that found the channel idle, loaded the opcode and started it, then the bounded wait.
  EXPECT_EQ(StatusWordReads(Hardware()), 3u + kBusyPollLimit);
}

}  // namespace
