// The EC channel's bounded waits on virtual time: draining the output buffer, waiting for the
// input buffer, and the bounds at which each gives up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvme_feature_policy/ec_channel.h"
#include "tests/nvme_feature_policy/policy_fixture.h"

namespace {

using nvme_test::EcEvent;
using nvme_test::PolicyTest;
using Kind = EcEvent::Kind;
using EcEvents = std::vector<EcEvent>;

constexpr UINT64 kCommandPasses = 13108;  // passes of 10 us until 131,072 us have passed
constexpr UINT64 kDataPasses = 0x20000;

std::vector<EcEvent> Drained(UINT64 count) { return std::vector<EcEvent>(count, EcEvent{Kind::Drained, 0xA5}); }

std::vector<EcEvent> Then(std::vector<EcEvent> events, EcEvent last) {
  events.push_back(last);
  return events;
}

using EcChannelTest = PolicyTest;

TEST_F(EcChannelTest, IdleEcTakesTheCommandAtOnce) {
  EXPECT_EQ(EcSendCommand(), EFI_SUCCESS);
  EXPECT_EQ(Ec().Trace(), (EcEvents{{Kind::Command, 0x0F}}));
  EXPECT_EQ(Ec().StatusReads(), 1u);
  EXPECT_EQ(Ec().DataReads(), 0u);
  EXPECT_EQ(Boot().Clock().Nanoseconds(), 0u) << "no wait";
}

struct DrainCase {
  const char* name;
  UINT64 pendingBytes;  // the output buffer empties on the pass that reads the last
  EFI_STATUS result;
};

class EcCommandDrain : public PolicyTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(EcCommandDrain, ReadsAndDiscardsPendingBytesWithinTheBound) {
  const DrainCase& c = GetParam();
  Ec().SetPendingOutput(c.pendingBytes);
  EXPECT_EQ(EcSendCommand(), c.result);
  const std::vector<EcEvent> drained = Drained(c.pendingBytes);
  EXPECT_EQ(Ec().Trace(), c.result == EFI_SUCCESS ? Then(drained, {Kind::Command, 0x0F}) : drained);
  // Each pass waits at least 10 us before it reads.
  EXPECT_GE(Boot().Clock().Nanoseconds(), c.pendingBytes * 10'000);
}

INSTANTIATE_TEST_SUITE_P(Passes, EcCommandDrain,
                         ::testing::Values(DrainCase{"ThreePasses", 3, EFI_SUCCESS},
                                           // The last pass within the bound leaves the counter at 131,070.
                                           DrainCase{"LastPassWithinTheBound", kCommandPasses - 1, EFI_SUCCESS},
                                           // Empty on the pass that takes the counter to 131,080: too late.
                                           DrainCase{"EmptiedOnThePassThatCrossesTheBound", kCommandPasses,
                                                     EFI_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EcChannelTest, BothBuffersStuckTimesOutInTheDrainAloneAndWritesNothing) {
  Ec().SetOutputStuck(true);
  Ec().SetInputStuck(true);
  EXPECT_EQ(EcSendCommand(), EFI_TIMEOUT);
  EXPECT_EQ(Ec().DataReads(), kCommandPasses);
  EXPECT_EQ(Ec().StatusReads(), 1 + kCommandPasses) << "no status read of an input-buffer wait";
  EXPECT_EQ(Ec().Trace(), Drained(kCommandPasses));
}

struct InputCase {
  const char* name;
  UINT64 passes;  // the input buffer empties on this pass
  EFI_STATUS result;
};

class EcCommandInputWait : public PolicyTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(EcCommandInputWait, WaitsForTheLastByteToBeTakenWithinTheBound) {
  const InputCase& c = GetParam();
  Ec().SetInputFull(c.passes);
  EXPECT_EQ(EcSendCommand(), c.result);
  EXPECT_EQ(Ec().StatusReads(), 1 + c.passes);
  EXPECT_EQ(Ec().DataReads(), 0u);
  EXPECT_EQ(Ec().Trace(), (c.result == EFI_SUCCESS ? EcEvents{{Kind::Command, 0x0F}} : EcEvents{}));
}

INSTANTIATE_TEST_SUITE_P(Passes, EcCommandInputWait,
                         ::testing::Values(InputCase{"OnePass", 1, EFI_SUCCESS},
                                           InputCase{"LastPassWithinTheBound", kCommandPasses - 1, EFI_SUCCESS},
                                           InputCase{"EmptiedOnThePassThatCrossesTheBound", kCommandPasses,
                                                     EFI_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EcChannelTest, DrainThenInputWaitUseSeparateBounds) {
  Ec().SetPendingOutput(kCommandPasses - 1);
  Ec().SetInputFull(kCommandPasses - 1 + kCommandPasses - 1);  // counts the drain's status reads too
  EXPECT_EQ(EcSendCommand(), EFI_SUCCESS);
  EXPECT_EQ(Ec().Trace(), Then(Drained(kCommandPasses - 1), {Kind::Command, 0x0F}));
}

class EcDataWait : public PolicyTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(EcDataWait, WritesTheByteOnceTheEcHasTakenTheCommand) {
  const InputCase& c = GetParam();
  Ec().SetInputFull(c.passes);
  EXPECT_EQ(EcSendData(10), c.result);
  EXPECT_EQ(Ec().StatusReads(), 1 + c.passes);
  EXPECT_EQ(Ec().Trace(), (c.result == EFI_SUCCESS ? EcEvents{{Kind::Data, 10}} : EcEvents{}));
  EXPECT_GE(Boot().Clock().Nanoseconds(), c.passes * 15'000);
}

INSTANTIATE_TEST_SUITE_P(Passes, EcDataWait,
                         ::testing::Values(InputCase{"NoWait", 0, EFI_SUCCESS}, InputCase{"OnePass", 1, EFI_SUCCESS},
                                           InputCase{"LastPassWithinTheBound", kDataPasses - 1, EFI_SUCCESS},
                                           InputCase{"EmptiedOnThePassThatReachesTheBound", kDataPasses,
                                                     EFI_DEVICE_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

// The slowest failure of the channel: 131,072 passes of 15 us, about 1.97 s of virtual time.
TEST_F(EcChannelTest, EcThatNeverTakesTheCommandFailsTheDataByteAfterAbout197Seconds) {
  Ec().SetStatusReadsToTakeByte(0);
  ASSERT_EQ(EcSendCommand(), EFI_SUCCESS);
  Ec().SetInputStuck(true);
  EXPECT_EQ(EcSendData(4), EFI_DEVICE_ERROR);
  EXPECT_EQ(Ec().Trace(), (EcEvents{{Kind::Command, 0x0F}})) << "the data byte is not written";
  EXPECT_EQ(Ec().StatusReads(), 1 + 1 + kDataPasses);
  const UINT64 ns = Boot().Clock().Nanoseconds();
  EXPECT_GE(ns, kDataPasses * 15'000);
  EXPECT_LT(ns, kDataPasses * 16'000);  // each 15 us wait lasts at most a few ticks longer
}

}  // namespace
