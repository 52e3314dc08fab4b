// The embedded controller on ports 0x62/0x66 as firmware meets it: its status bits, the bytes
// it takes after a number of status reads, the bytes it leaves to be drained, its stuck
// buffers, and the record of every byte written and drained.
#include "sim/hw/embedded_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/hw/hardware_fixture.h"

namespace sim::test {
namespace {

constexpr UINT16 kData = EmbeddedController::kDataPort;
constexpr UINT16 kStatus = EmbeddedController::kCommandPort;

std::vector<UINT8> StatusReads(int count) {
  std::vector<UINT8> statuses;
  for (int i = 0; i < count; ++i) statuses.push_back(HwIoRead8(kStatus));
  return statuses;
}

struct StatusCase {
  const char* name;
  EmbeddedControllerSpec spec;
  std::vector<UINT8> statuses;  // of the first status reads, no byte written or drained
};

class EcStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(EcStatus, ShowsEachBufferAsTheMachineSetsItUp) {
  HardwareMachine machine(HardwareSpec{.embeddedController = GetParam().spec});
  EXPECT_EQ(StatusReads(static_cast<int>(GetParam().statuses.size())), GetParam().statuses);
}

const StatusCase kStatusCases[] = {
    {"Idle", {}, {0x00, 0x00}},
    {"BytesWaiting", {.pendingOutputBytes = 2}, {0x01, 0x01}},
    {"OutputStuck", {.outputStuck = true}, {0x01, 0x01}},
    // A byte from before the boot, taken after two reads have shown it.
    {"InputFullAtStart", {.statusReadsToTakeByte = 2, .inputFullAtStart = true}, {0x02, 0x02, 0x00, 0x00}},
    {"InputStuckFromTheStart",
     {.statusReadsToTakeByte = 2, .inputFullAtStart = true, .inputStuck = true},
     {0x02, 0x02, 0x02, 0x02}},
    {"BothStuck", {.outputStuck = true, .inputFullAtStart = true, .inputStuck = true}, {0x03, 0x03}},
    // Absent: the ports are nobody's and read all ones.
    {"Absent", {.present = false}, {0xFF, 0xFF}},
};
INSTANTIATE_TEST_SUITE_P(Ec, EcStatus, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedController, TakesAWrittenByteAfterTheConfiguredStatusReads) {
  HardwareMachine machine(HardwareSpec{.embeddedController = {.statusReadsToTakeByte = 3}});
  HwIoWrite8(kStatus, 0x0F);
  // Input buffer full and the byte a command, for three reads; the fourth finds it taken.
  EXPECT_EQ(StatusReads(5), (std::vector<UINT8>{0x0A, 0x0A, 0x0A, 0x08, 0x08}));
  HwIoWrite8(kData, 0x04);
  EXPECT_EQ(StatusReads(5), (std::vector<UINT8>{0x02, 0x02, 0x02, 0x00, 0x00}));
  EXPECT_EQ(machine.Hardware().Ec()->StatusReads(), 10u);
}

TEST(EmbeddedController, NeverTakesAByteWhenItsInputIsStuck) {
  HardwareMachine machine(HardwareSpec{.embeddedController = {.inputStuck = true}});
  EXPECT_EQ(HwIoRead8(kStatus), 0x00);  // stuck only once a byte comes
  HwIoWrite8(kStatus, 0x0F);
  for (UINT8 status : StatusReads(1000)) ASSERT_EQ(status, 0x0A);
}

TEST(EmbeddedController, EachDataReadDrainsOneWaitingByteAndRunsAreRecordedOnce) {
  HardwareMachine machine(HardwareSpec{.embeddedController = {.pendingOutputBytes = 3}});
  EmbeddedController& ec = *machine.Hardware().Ec();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HwIoRead8(kStatus) & EmbeddedController::kOutputFull, 1) << i;
    EXPECT_EQ(HwIoRead8(kData), EmbeddedController::kDrainedByte);
  }
  EXPECT_EQ(HwIoRead8(kStatus), 0x00);
  (void)HwIoRead8(kData);  // nothing waits: nothing is drained
  HwIoWrite8(kStatus, 0x0F);
  HwIoWrite8(kData, 0x0A);  // before the EC took the command: it overruns it
  const std::vector<EcEvent> expected = {
      {EcEvent::Kind::Drained, 0x00, 3}, {EcEvent::Kind::Command, 0x0F}, {EcEvent::Kind::Data, 0x0A, 1, true}};
  EXPECT_EQ(std::vector<EcEvent>(ec.Trace().begin(), ec.Trace().end()), expected);
  EXPECT_EQ(ec.DataReads(), 4u);
}

TEST(EmbeddedController, DrainsAStuckOutputBufferForeverAsOneRecord) {
  HardwareMachine machine(HardwareSpec{.embeddedController = {.outputStuck = true}});
  for (int i = 0; i < 20000; ++i) (void)HwIoRead8(kData);
  EXPECT_EQ(HwIoRead8(kStatus), 0x01);
  ASSERT_EQ(machine.Hardware().Ec()->Trace().size(), 1u);
  EXPECT_EQ(machine.Hardware().Ec()->Trace()[0].count, 20000u);
}

TEST(EmbeddedController, LogsEachByteWrittenWithItsPortAndKind) {
  HardwareMachine machine;
  HwIoWrite8(kStatus, 0x0F);
  HwIoWrite8(kData, 0x04);
  const std::vector<LogEntry> records = machine.Log().Entries("ec");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "command 0x0F written to port 0x66");
  EXPECT_EQ(records[1].text, "data 0x04 written to port 0x62, over a byte the EC had not taken");
  ASSERT_EQ(records[1].fields.size(), 4u);
  EXPECT_EQ(records[1].fields[0].key, "port");
  EXPECT_EQ(std::get<UINT64>(records[1].fields[0].value), 0x62u);
  EXPECT_EQ(std::get<std::string>(records[1].fields[2].value), "data");
  EXPECT_TRUE(std::get<bool>(records[1].fields[3].value));
}

TEST(EmbeddedController, WiderAccessesReachOnlyTheEcsByte) {
  HardwareMachine machine(HardwareSpec{.embeddedController = {.pendingOutputBytes = 1}});
  EXPECT_EQ(HwIoRead16(kStatus), 0xFF01);  // port 0x67 is not the EC's
  HwIoWrite16(kData, 0x1234);
  ASSERT_EQ(machine.Hardware().Ec()->Trace().size(), 1u);
  EXPECT_EQ(machine.Hardware().Ec()->Trace()[0].value, 0x34);
}

}  // namespace
}  // namespace sim::test
