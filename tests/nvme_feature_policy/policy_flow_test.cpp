// The driver's decision flow for each controller that receives the pass-thru protocol: which
// drive is selected, what its feature, the EC and the board pad end up with, and every early
// end of the flow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvme_feature_policy/nvme_feature_policy_state.h"
#include "support/cpu/calibration.h"
#include "tests/nvme_feature_policy/policy_flow_fixture.h"

namespace {

using nvme_test::EcEvent;
using nvme_test::FakeNvmeController;
using nvme_test::kPadFeatureOff;
using nvme_test::kPadFeatureOn;
using nvme_test::kSeries1DeviceId;
using nvme_test::kSeries2DeviceId;
using nvme_test::kUnknownSeriesDeviceId;
using nvme_test::NvmeAnswer;
using nvme_test::PadWrite;
using nvme_test::PolicyFlowTest;
using nvme_test::SidebandEvent;
using EcEvents = std::vector<EcEvent>;
using SidebandEvents = std::vector<SidebandEvent>;

// Lists the opcodes in the order the drive received them, so comparing the whole vector also
// catches an extra, missing or reordered command.
std::vector<UINT8> Opcodes(const FakeNvmeController& drive) {
  std::vector<UINT8> opcodes;
  for (const auto& c : drive.commands) opcodes.push_back(c.Opcode());
  return opcodes;
}
constexpr UINT8 kGet = FakeNvmeController::kGetFeatures;
constexpr UINT8 kSet = FakeNvmeController::kSetFeatures;

// The EC exchange for one completed flow: command 0x0F, then one data byte. Tests compare it with
// the whole trace, so a repeated exchange fails as well.
EcEvents EcMode(UINT8 data) { return {{EcEvent::Kind::Command, 0x0F}, {EcEvent::Kind::Data, data}}; }

// One row of the decision table. With the feature off, the EC byte is 0 and the off pad goes to 1,
// whatever the mode. With it on, a zero mode gives EC byte 4 and level 0 on the on pad, and a
// nonzero mode gives 10 and level 1.
struct DecisionCase {
  const char* name;
  UINT8 feature;  // Setup byte 2439
  UINT8 mode;     // Setup byte 57
  bool driveOn;   // the drive's state before
  // True exactly in the rows where driveOn differs from the wanted feature; a drive that already
  // agrees is only read.
  bool setSent;
  UINT8 ecData;
  UINT32 pad;
  UINT32 level;
};

class PolicyDecision : public PolicyFlowTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(PolicyDecision, FeatureEcAndPadFollowSetup) {
  const DecisionCase& c = GetParam();
  SetSetup(c.feature, c.mode);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  FakeNvmeController& drive = MakeDrive(29, 0);
  // The state has to be in place before Install, because the driver's notification runs inside
  // that call and the commands are already recorded when it returns.
  drive.featureOn = c.driveOn;
  ASSERT_EQ(drive.Install(Boot().Protocols()), EFI_SUCCESS);

  EXPECT_EQ(Opcodes(drive), (c.setSent ? std::vector<UINT8>{kGet, kSet} : std::vector<UINT8>{kGet}));
  // A second command exists only when Set Features was sent, hence the guard. Its dword 11 carries
  // bit 0 of the Setup byte.
  if (c.setSent) EXPECT_EQ(drive.commands[1].command.Cdw11, c.feature & 1u);
  EXPECT_EQ(drive.featureOn, c.feature != 0);
  EXPECT_EQ(Ec().Trace(), EcMode(c.ecData));
  EXPECT_EQ(Sideband().Trace(), SidebandEvents{PadWrite(c.pad, c.level)});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PolicyDecision,
    ::testing::Values(DecisionCase{"OffSwitchesADriveThatReadsOn", 0, 0, true, true, 0, kPadFeatureOff, 1},
                      DecisionCase{"OffWithModeSet", 0, 7, false, false, 0, kPadFeatureOff, 1},
                      DecisionCase{"OnWithModeClear", 1, 0, false, true, 4, kPadFeatureOn, 0},
                      DecisionCase{"OnWithModeClearAlreadyOn", 1, 0, true, false, 4, kPadFeatureOn, 0},
                      DecisionCase{"OnWithModeSet", 1, 1, false, true, 10, kPadFeatureOn, 1},
                      DecisionCase{"OnWithModeSetAlreadyOn", 1, 0xFF, true, false, 10, kPadFeatureOn, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A Setup byte of 2 is neither state: Set Features carries bit 0 (0), the echo cannot equal 2,
// and the flow ends before the EC.
TEST_F(PolicyFlowTest, FeatureSettingTwoIsSentAndFails) {
  // The drive reads as 0 or 1 and neither equals 2, so Set Features goes out from both starting
  // states, with 2 & 1 = 0 in dword 11.
  for (bool driveOn : {false, true}) {
    RestartSeries(kSeries1DeviceId);
    SetSetup(2, 1);
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    FakeNvmeController& drive = MakeDrive(29, 0);
    drive.featureOn = driveOn;
    ASSERT_EQ(drive.Install(Boot().Protocols()), EFI_SUCCESS);
    EXPECT_EQ(Opcodes(drive), (std::vector<UINT8>{kGet, kSet}));
    EXPECT_EQ(drive.commands[1].command.Cdw11, 0u);
    EXPECT_TRUE(Ec().Trace().empty());
    EXPECT_TRUE(Sideband().Trace().empty());
  }
}

// One drive position against one pair of root port tokens. A token holds the root port index plus
// one, so 9 means index 8, and 0 means no root port is designated. The parent fields name the
// bridge in front of the drive.
struct SelectionCase {
  const char* name;
  UINT16 deviceId;
  UINT8 firstRootPort;   // token 442
  UINT8 secondRootPort;  // token 457
  UINT8 parentDevice, parentFunction;
  bool selected;
};

class PolicySelection : public PolicyFlowTest, public ::testing::WithParamInterface<SelectionCase> {};

// Root port functions as the PCH reports them: index 8 -> 2, 9 -> 0, 10 -> 5 (its field
// 0xD), 11 -> 1; 12-19 -> 0; 23 -> 3.
TEST_P(PolicySelection, DriveBehindADesignatedRootPortOrTheProcessorsIsSelected) {
  const SelectionCase& c = GetParam();
  RestartSeries(c.deviceId);
  SetTokens(c.firstRootPort, c.secondRootPort);
  // Each root port takes four bits, lowest index first, and the function is the low three. 0x1D02
  // reads 2, 0, 0xD, 1 for indices 8 to 11, and 0xD & 7 gives function 5.
  Sideband().SetRegister(0x82, 0, 0x1D02);
  // The same layout for indices 20 to 23: only the top field of 0x3000 is set, so index 23 gets
  // function 3.
  Sideband().SetRegister(0x85, 0, 0x3000);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  FakeNvmeController& drive = InstallDrive(c.parentDevice, c.parentFunction);
  // A selected drive receives at least Get Features, so an empty command list means the flow
  // stopped at selection.
  EXPECT_EQ(!drive.commands.empty(), c.selected);
  EXPECT_EQ(Ec().Trace().empty(), !c.selected);
}

// A parent at device 6 is selected, whatever its function, when the function left by the lookups
// is 0. Tokens 9 and 13 give 2 and then 0, so device 6 qualifies. On series 2, token 17 means
// index 16, past the twelve root ports; that lookup fails, the earlier 2 stays, and device 6 is
// refused. On unknown silicon no lookup succeeds, so the function is still 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, PolicySelection,
    ::testing::Values(SelectionCase{"NoTokensDevice6Function3", kSeries1DeviceId, 0, 0, 6, 3, true},
                      SelectionCase{"NoTokensOtherDevice", kSeries1DeviceId, 0, 0, 29, 0, false},
                      SelectionCase{"Token442OnSeries2Function2", kSeries2DeviceId, 9, 0, 29, 2, true},
                      SelectionCase{"Token442OnSeries2OtherFunction", kSeries2DeviceId, 9, 0, 29, 0, false},
                      SelectionCase{"Token457Index16RejectedOnSeries2", kSeries2DeviceId, 0, 17, 27, 0, false},
                      SelectionCase{"Token457Index16OnSeries1", kSeries1DeviceId, 0, 17, 27, 0, true},
                      SelectionCase{"Token457MatchesWhere442DoesNot", kSeries1DeviceId, 9, 24, 27, 3, true},
                      SelectionCase{"Token442MatchesWhere457DoesNot", kSeries1DeviceId, 9, 24, 29, 2, true},
                      SelectionCase{"FieldsHighBitIgnored", kSeries1DeviceId, 11, 0, 29, 5, true},
                      SelectionCase{"Device6WhenTheLookupGaveFunction0", kSeries1DeviceId, 10, 0, 6, 5, true},
                      SelectionCase{"NotDevice6WhenTheLookupGaveAFunction", kSeries1DeviceId, 9, 0, 6, 0, false},
                      SelectionCase{"Device6AfterTheSecondLookupGaveFunction0", kSeries1DeviceId, 9, 13, 6, 1, true},
                      SelectionCase{"Device6NotWhenAFailedSecondLookupLeavesTheFirst", kSeries2DeviceId, 9, 17, 6, 0,
                                    false},
                      SelectionCase{"RootPort255", kSeries1DeviceId, 255, 0, 29, 2, false},
                      SelectionCase{"Series2LastRootPort", kSeries2DeviceId, 12, 0, 29, 1, true},
                      SelectionCase{"Series2PastTheLastRootPort", kSeries2DeviceId, 13, 0, 29, 0, false},
                      SelectionCase{"UnknownSiliconRootPort", kUnknownSeriesDeviceId, 9, 0, 29, 2, false},
                      SelectionCase{"UnknownSiliconDevice6", kUnknownSeriesDeviceId, 9, 0, 6, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Declared ahead because the case struct names the fixture in its function pointer while the
// fixture takes the case struct as its parameter type.
class PolicyEarlyEnd;
struct EarlyEndCase {
  const char* name;
  // A plain function pointer, so the rows can use only lambdas without captures; everything they
  // change is reached through the fixture reference.
  void (*arrange)(PolicyEarlyEnd& test);
  std::vector<UINT8> commands;  // what the drive still receives
};

// The using declarations make these fixture members public here, since the arrange lambdas are not
// members of the class.
class PolicyEarlyEnd : public PolicyFlowTest, public ::testing::WithParamInterface<EarlyEndCase> {
 public:
  using PolicyFlowTest::Boot;
  using PolicyFlowTest::SetSetup;
  using PolicyFlowTest::SetTokens;
  // Set by the test body before arrange runs, so a row may dereference it.
  FakeNvmeController* drive = nullptr;
  // This flag and the next are passed to Install and decide whether the controller comes with that
  // protocol.
  bool devicePath = true;
  bool pciIo = true;
};

TEST_P(PolicyEarlyEnd, EndsWithNoEcNorPadChange) {
  const EarlyEndCase& c = GetParam();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  drive = &MakeDrive(29, 0);
  // Runs after start-up and before Install. Changes to Setup and the tokens still take effect,
  // which shows that the driver reads them when a controller appears and not when it starts.
  c.arrange(*this);
  ASSERT_EQ(drive->Install(Boot().Protocols(), devicePath, pciIo), EFI_SUCCESS);
  EXPECT_EQ(Opcodes(*drive), c.commands);
  EXPECT_TRUE(Ec().Trace().empty());
  EXPECT_TRUE(Sideband().Trace().empty());
}

using T = PolicyEarlyEnd;
// The rows follow the flow from its first step on. A failure before the drive is addressed leaves
// no command, a failed read leaves Get alone, and a failed or unconfirmed write leaves both. For
// the sizes, 2997 is one byte too many, 2439 ends at offset 2438, just before the feature byte,
// and 58 covers the mode byte at 57 but not the feature.
INSTANTIATE_TEST_SUITE_P(
    Steps, PolicyEarlyEnd,
    ::testing::Values(
        EarlyEndCase{"NoPciIo", [](T& t) { t.pciIo = false; }, {}},
        EarlyEndCase{"GetLocationFails", [](T& t) { t.drive->getLocationStatus = EFI_DEVICE_ERROR; }, {}},
        EarlyEndCase{"NoDevicePath", [](T& t) { t.devicePath = false; }, {}},
        EarlyEndCase{"NotSelected", [](T& t) { t.SetTokens(5, 0); }, {}},
        EarlyEndCase{"SetupMissing",
                     [](T& t) { t.Boot().Variables().SetVariable(u"Setup", &SetupVariableGuid, 0, 0, nullptr); },
                     {}},
        EarlyEndCase{"SetupLargerThanTheBuffer", [](T& t) { t.SetSetup(1, 1, 2997); }, {}},
        // Bytes 57 and 2439 would come from memory the variable never filled.
        EarlyEndCase{"SetupShorterThanItsFeatureByte", [](T& t) { t.SetSetup(1, 1, 2439); }, {}},
        EarlyEndCase{"SetupOfOnlyItsModeByte", [](T& t) { t.SetSetup(1, 1, 58); }, {}},
        EarlyEndCase{"SetupUnreadable",
                     [](T& t) { t.Boot().Variables().InjectReadFault(SetupVariableGuid, u"Setup", EFI_DEVICE_ERROR); },
                     {}},
        EarlyEndCase{"GetFeaturesFails", [](T& t) { t.drive->getAnswer = {NvmeAnswer::Kind::Fail}; }, {kGet}},
        EarlyEndCase{"GetFeaturesTimesOut", [](T& t) { t.drive->getAnswer = {NvmeAnswer::Kind::Timeout}; }, {kGet}},
        EarlyEndCase{"SetFeaturesFails", [](T& t) { t.drive->setAnswer = {NvmeAnswer::Kind::Fail}; }, {kGet, kSet}},
        EarlyEndCase{
            "SetFeaturesNotEchoed", [](T& t) { t.drive->setAnswer = {NvmeAnswer::Kind::NoEcho}; }, {kGet, kSet}},
        EarlyEndCase{"SetFeaturesCompletesWithAnError",
                     [](T& t) {
                       // The call itself reports EFI_SUCCESS and the error is only in the
                       // completion value, 0x02 << 17 = 0x40000. The driver must therefore check
                       // the completion as well as the returned status.
                       t.drive->setAnswer = {NvmeAnswer::Kind::ErrorStatus, EFI_SUCCESS, 0x02u << 17};
                     },
                     {kGet, kSet}}),
    [](const auto& info) { return std::string(info.param.name); });

// The controller reports function 1, its path ends in Pci(0x0,0x0): no node is the controller's,
// so there is no parent bridge, and no parent device (not even 6, with both tokens unset) selects it.
TEST_F(PolicyFlowTest, AControllerWithoutAParentPciNodeIsLeftAlone) {
  // With both tokens 0 a drive behind device 6 would normally be selected, so only the missing
  // parent node can explain why this one is left alone.
  SetTokens(0, 0);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  FakeNvmeController drive(Boot().Clock(), {.function = 1},
                           nvme_test::DevicePathBytes().PciRoot().Pci(6, 0).Pci(0, 0).End());
  ASSERT_EQ(drive.Install(Boot().Protocols()), EFI_SUCCESS);
  EXPECT_TRUE(drive.commands.empty());
  EXPECT_TRUE(Ec().Trace().empty());
  EXPECT_TRUE(Sideband().Trace().empty());
}

TEST_F(PolicyFlowTest, SetupJustLongEnoughForItsFeatureByteIsUsed) {
  // The feature byte is at offset 2439, so 2440 bytes is the smallest variable that contains it.
  SetSetup(1, 1, 2440);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  InstallDrive(29, 0);
  EXPECT_EQ(Ec().Trace(), EcMode(10));
}

// The EC keeps its output buffer full and never takes a byte: both waits run out (about
// 2.1 s of virtual time), and the pad is still driven.
TEST_F(PolicyFlowTest, EcTimeoutsDoNotStopThePadStep) {
  Ec().SetOutputStuck(true);
  Ec().SetInputStuck(true);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  InstallDrive(29, 0);
  // Draining is the only EC activity allowed here: a Command or Data event would mean the EC had
  // accepted a byte. An empty trace passes too.
  for (const EcEvent& e : Ec().Trace()) EXPECT_EQ(e.kind, EcEvent::Kind::Drained);
  EXPECT_EQ(Sideband().Trace(), SidebandEvents{PadWrite(kPadFeatureOn, 1)});
  EXPECT_GT(Boot().Clock().Nanoseconds(), 2'000'000'000u);
}

TEST_F(PolicyFlowTest, EcDataIsTriedEvenWhenTheCommandTimedOut) {
  Ec().SetPendingOutput(1'000'000);  // more than a drain can take
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  InstallDrive(29, 0);
  // Stops the test before back() is called on an empty trace, which would be undefined.
  ASSERT_FALSE(Ec().Trace().empty());
  EXPECT_EQ(Ec().Trace().back(), (EcEvent{EcEvent::Kind::Data, 10}));
}

TEST_F(PolicyFlowTest, AZeroPadTokenSkipsOnlyThePadStep) {
  struct Case {
    UINT8 feature;
    UINT32 padOff, padOn;
    UINT8 ecData;
  };
  for (const Case& c : {Case{0, kPadFeatureOff, 0, 0}, Case{1, 0, kPadFeatureOn, 10}, Case{1, 0, 0, 10}}) {
    // Every case gets its own restart, so the traces below hold the events of that case alone.
    RestartSeries(kSeries1DeviceId);
    SetTokens(9, 0, c.padOff, c.padOn);
    SetSetup(c.feature, 1);
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    InstallDrive(29, 0);
    // The EC still receives its full exchange in all three cases, so a skipped pad does not end
    // the flow before it.
    EXPECT_EQ(Ec().Trace(), EcMode(c.ecData));
    EXPECT_TRUE(Sideband().Trace().empty());
  }
}

TEST_F(PolicyFlowTest, PadThatTheSiliconDoesNotHaveIsNotDriven) {
  RestartSeries(kSeries2DeviceId);  // the board's pads are series-1 pads
  SetTokens(9, 0);
  // Zero gives index 8 function 0, which matches the drive at 29/0. The drive is thus selected,
  // and the EC exchange below shows the flow got past every step but the pad.
  Sideband().SetRegister(0x82, 0, 0);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  InstallDrive(29, 0);
  EXPECT_EQ(Ec().Trace(), EcMode(10));
  EXPECT_TRUE(Sideband().Trace().empty());
}

// Examined once: the feature read, and set to match Setup.
bool ExaminedOnce(const FakeNvmeController& drive) { return Opcodes(drive) == std::vector<UINT8>{kGet, kSet}; }

TEST_F(PolicyFlowTest, EachNotificationTakesOneControllerEvenWhenTwoWereQueued) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  // At TPL_NOTIFY the driver's notification stays pending. Both installs signal the same event,
  // which is queued once, so RestoreTPL runs it a single time with two handles waiting.
  const EFI_TPL old = Boot().Events().RaiseTPL(TPL_NOTIFY);
  FakeNvmeController& first = InstallDrive(29, 0, 0);
  FakeNvmeController& second = InstallDrive(29, 0, 1);
  Boot().Events().RestoreTPL(old);
  EXPECT_TRUE(ExaminedOnce(first));
  EXPECT_TRUE(second.commands.empty()) << "one notification, one handle";
  // Signalling by hand stands in for a further notification: the second handle was kept in the
  // registration and is delivered now. The signal after it finds none and must not examine either
  // drive again.
  ASSERT_EQ(Boot().BootServices().SignalEvent(gNvmePolicy.PassThruEvent), EFI_SUCCESS);
  EXPECT_TRUE(ExaminedOnce(first));
  EXPECT_TRUE(ExaminedOnce(second));
  ASSERT_EQ(Boot().BootServices().SignalEvent(gNvmePolicy.PassThruEvent), EFI_SUCCESS);
  EXPECT_TRUE(ExaminedOnce(first) && ExaminedOnce(second)) << "no handle left";
}

TEST_F(PolicyFlowTest, ControllerInstalledBeforeStartUpIsTakenByTheFirstSignal) {
  FakeNvmeController& early = InstallDrive(29, 0, 0);
  FakeNvmeController& second = InstallDrive(29, 0, 1);
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(ExaminedOnce(early));
  EXPECT_TRUE(second.commands.empty());
  // Each install brings one signal, and that signal takes the oldest waiting handle. The driver
  // therefore stays one behind: this install gets the second drive examined and leaves its own
  // waiting.
  FakeNvmeController& later = InstallDrive(29, 0, 2);
  EXPECT_TRUE(ExaminedOnce(second)) << "the next notification takes the next handle in order";
  EXPECT_TRUE(later.commands.empty());
}

TEST_F(PolicyFlowTest, ReinstalledProtocolIsExaminedAgain) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  FakeNvmeController& drive = InstallDrive(29, 0);
  ASSERT_EQ(Opcodes(drive), (std::vector<UINT8>{kGet, kSet}));
  ASSERT_EQ(drive.Reinstall(Boot().Protocols()), EFI_SUCCESS);
  EXPECT_EQ(Opcodes(drive), (std::vector<UINT8>{kGet, kSet, kGet})) << "the drive is on now";
  // The second pass sends no Set Features but still repeats the EC and pad steps: two EC events
  // and one pad write per pass.
  EXPECT_EQ(Ec().Trace().size(), 4u);
  EXPECT_EQ(Sideband().Trace().size(), 2u);
}

TEST_F(PolicyFlowTest, StartUpRunsTheCalibrationWindowUnlessItsHobIsThere) {
  for (bool hob : {false, true}) {
    nvme_test::PolicyMachine machine;
    // The HOB carries no data, so its presence alone makes start-up skip the window.
    if (hob) machine.hobs.push_back({sim::GuidHobSpec{STARTUP_CALIBRATION_HOB_GUID, {}}});
    Restart(machine);
    // Drops the accesses made during the restart, so that only those of StartDriver are counted.
    Hardware().ClearAccesses();
    ASSERT_EQ(StartDriver(), EFI_SUCCESS);
    // Adds up the count of each record, since one record can stand for several reads.
    UINT64 timerReads = 0;
    for (const sim::AccessRecord& r : Hardware().Accesses())
      if (r.kind == sim::AccessKind::PortRead && r.address == 0x1808) timerReads += r.count;
    EXPECT_EQ(timerReads, hob ? 0u : 365u) << hob;
    EXPECT_TRUE(Hardware().InterruptsEnabled());
    EXPECT_NE(gNvmePolicy.PassThruEvent, nullptr);
  }
}

// No flow of the driver allocates: with every allocation failing, start-up and a selected
// drive go exactly as they do otherwise, and no allocation is even tried.
TEST_F(PolicyFlowTest, NoFlowDependsOnPoolMemory) {
  // Set before start-up, so an allocation in either the entry point or the notification would
  // fail.
  Boot().Pool().FailWhen([](const sim::AllocationRequest&) { return true; });
  const UINT64 checkpoint = Boot().Pool().Checkpoint();
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  FakeNvmeController& drive = InstallDrive(29, 0);
  EXPECT_TRUE(ExaminedOnce(drive));
  EXPECT_EQ(Ec().Trace(), EcMode(10));
  EXPECT_EQ(Sideband().Trace(), SidebandEvents{PadWrite(kPadFeatureOn, 1)});
  EXPECT_EQ(Boot().Pool().Checkpoint(), checkpoint);
  // Zero injected failures proves that no allocation was attempted; without this check, a driver
  // that tried and coped with the failure would pass too.
  EXPECT_EQ(Boot().Pool().InjectedFailures(), 0u);
}

// Without its event the watch registers nothing; start-up still succeeds and no controller
// is examined.
TEST_F(PolicyFlowTest, WatchWhoseEventCannotBeCreatedRegistersNothing) {
  // The services are replaced before StartDriver, because the event is created and the
  // notification registered during start-up.
  Boot().BootServices().CreateEvent = [](UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT*)
                                          EFIAPI -> EFI_STATUS { return EFI_OUT_OF_RESOURCES; };
  // Being called at all is the failure here, whatever status the caller would make of it.
  Boot().BootServices().RegisterProtocolNotify = [](EFI_GUID*, EFI_EVENT, void**) EFIAPI -> EFI_STATUS {
    ADD_FAILURE() << "registered without an event";
    return EFI_INVALID_PARAMETER;
  };
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_EQ(gNvmePolicy.PassThruEvent, nullptr);
  FakeNvmeController& drive = InstallDrive(29, 0);
  EXPECT_TRUE(drive.commands.empty());
}

}  // namespace
