// Start-up and board dispatch: which hook table the board type installs, when slot 0 runs, the
// events that call the hooks, and the board identifier reporter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_config/board_hooks.h"
#include "board_config/boards/board.h"
#include "board_config/pcd_tokens.h"
#include "sim/core/boot_log.h"
#include "tests/board_config/board_fixture.h"
#include "uefi/board_id_report.h"
#include "uefi/guids.h"
#include "uefi/protocols/board_info_service.h"
#include "uefi/status.h"

namespace {

using board_test::BoardMachine;
using board_test::BoardTest;

// The hook tables installed on the machine.
std::vector<const BoardHookProtocol*> InstalledHooks(support_test::SupportBoot& machine) {
  // The result holds the interface pointers as installed, not copies, so callers can compare them
  // with the addresses of the constant hook tables.
  std::vector<const BoardHookProtocol*> out;
  for (EFI_HANDLE handle : machine.Protocols().HandlesWith(BoardHookProtocolGuid)) {
    out.push_back(static_cast<const BoardHookProtocol*>(machine.Protocols().Find(handle, BoardHookProtocolGuid)));
  }
  return out;
}

// One board type answer and the table it must lead to. Types 0 and 4 lie just outside the known
// range of 1 to 3 and install nothing, as does a machine without the service.
struct DispatchCase {
  const char* name;
  std::optional<UINTN> boardType;  // none: no BoardInfoService
  const BoardHookProtocol* hooks;  // the table installed, or null for none
};

class BoardDispatch : public BoardTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(BoardDispatch, InstallsTheTableOfTheBoardTypeOnly) {
  const DispatchCase& c = GetParam();
  BoardMachine machine;
  machine.boardType = c.boardType;
  Run(machine);

  std::vector<const BoardHookProtocol*> installed = InstalledHooks(Machine());
  if (c.hooks == nullptr) {
    EXPECT_TRUE(installed.empty());
  } else {
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], c.hooks);
    // The ready-to-boot and exit-boot-services slots are the same functions in all three tables;
    // only slot 0 differs by board type.
    EXPECT_EQ(installed[0]->OnReadyToBoot, &ReadyToBootCheck);
    EXPECT_EQ(installed[0]->OnExitBootServices, &ExitBootServicesHook);
  }
  // Asked once per known type, whatever it answers.
  if (c.boardType) EXPECT_EQ(BoardTypeQueries(), 3);

  // The events are there either way; without a table they find nothing to call.
  CompletePciEnumeration();
  SignalReadyToBoot();
  SignalExitBootServices();
  // Slot 0 sets this PCD, so whether it is set tells whether a hook table was found and called
  // after enumeration completed.
  EXPECT_EQ(PcdSet(kPcdFirstNvmeRootPort), c.hooks != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Types, BoardDispatch,
                         ::testing::Values(DispatchCase{"Type1", 1, &kBoardType1Hooks},
                                           DispatchCase{"Type2", 2, &kBoardType2Hooks},
                                           DispatchCase{"Type3", 3, &kBoardType3Hooks},
                                           DispatchCase{"Type0", 0, nullptr}, DispatchCase{"Type4", 4, nullptr},
                                           DispatchCase{"NoBoardInfoService", std::nullopt, nullptr}),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST_F(BoardTest, SlotsOfTheBoardTypeEach) {
  EXPECT_EQ(kBoardType1Hooks.OnPciEnumerationComplete, &ConfigureBoardType1);
  EXPECT_EQ(kBoardType2Hooks.OnPciEnumerationComplete, &ConfigureBoardType2);
  EXPECT_EQ(kBoardType3Hooks.OnPciEnumerationComplete, &ConfigureBoardType3);
}

// Boot prepares the machine without running the driver's entry point, so the database holds no
// hook table until the second call here installs one.
TEST_F(BoardTest, InstallBoardHooksRefusesANullTable) {
  Boot({});
  EXPECT_EQ(InstallBoardHooks(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(InstalledHooks(Machine()).empty());
  EXPECT_EQ(InstallBoardHooks(&kBoardType2Hooks), EFI_SUCCESS);
  EXPECT_EQ(InstalledHooks(Machine()).size(), 1u);
}

// The order matters: the protocol is already in the database when the driver starts, so there is
// no later installation to wait for. The entry point itself has to run slot 0, and the values are
// there as soon as Start returns.
TEST_F(BoardTest, EnumerationCompleteBeforeStartRunsSlot0WithinTheEntryPoint) {
  Boot({});
  CompletePciEnumeration();
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Pcd(kPcdFirstNvmeRootPort), 9u);
  EXPECT_EQ(Pcd(kPcdSecondNvmeRootPort), 17u);
  EXPECT_TRUE(PublishedSetup().has_value());
}

// The opposite order: after Run nothing is published yet, which shows that the start alone doesn't
// run slot 0 while enumeration is still pending.
TEST_F(BoardTest, EnumerationCompleteLaterRunsSlot0ThenAndNotAtStart) {
  Run({});
  EXPECT_FALSE(PcdSet(kPcdFirstNvmeRootPort));
  EXPECT_FALSE(PublishedSetup().has_value());
  CompletePciEnumeration();
  EXPECT_EQ(Pcd(kPcdFirstNvmeRootPort), 9u);
  EXPECT_TRUE(PublishedSetup().has_value());
}

// Every notification of the protocol runs slot 0 again and publishes the same values; the arrays
// of earlier runs stay.
TEST_F(BoardTest, EveryEnumerationNotificationPublishesTheSameAgain) {
  for (UINTN type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    BoardMachine machine;
    machine.boardType = type;
    // Identifier 4 is used for type 1 and 12 for the others, so types 1 and 2 each run with an
    // identifier that has its own override table.
    machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, type == 1 ? 4u : 12u, {}}};
    Run(machine);
    CompletePciEnumeration();
    auto setup = PublishedSetup();
    auto sa = PublishedSaSetup();
    auto records = PublishedBoardRecords();
    ASSERT_TRUE(setup && sa && records);
    // The address is kept now because the next run publishes a new array through the same PCD,
    // after which the first one could no longer be found from there.
    const void* firstSetupArray = reinterpret_cast<const void*>(Pcd(kPcdSetupOverrides));
    // Six runs are enough to expose a record list that grows instead of starting afresh. With two
    // records per run the fifth would need ten slots of the eight, and with three per run the
    // third would need nine.
    for (int run = 2; run <= 6; ++run) {
      CompletePciEnumeration();
      EXPECT_EQ(PublishedSetup(), setup) << "run " << run;
      EXPECT_EQ(PublishedSaSetup(), sa) << "run " << run;
      EXPECT_EQ(PublishedBoardRecords(), records) << "run " << run;
    }
    // The pool finds a block only while it is allocated. A consumer may still hold the address
    // published by the first run, so later runs must leave that array in place.
    EXPECT_NE(Machine().Pool().Find(firstSetupArray), nullptr) << "an earlier run's array was freed";
    EXPECT_EQ(Pcd(kPcdBoardRecordCount), type == 1 ? 2u : 3u);
  }
}

// A hook table that another component installed: its slots are called when the driver has none.
int gSlotCalls[3];
// The comma operator counts the call first and then yields EFI_SUCCESS as the return value.
EFI_STATUS EFIAPI CountSlot0() { return ++gSlotCalls[0], EFI_SUCCESS; }
EFI_STATUS EFIAPI CountSlot1() { return ++gSlotCalls[1], EFI_SUCCESS; }
EFI_STATUS EFIAPI CountSlot2() { return ++gSlotCalls[2], EFI_SUCCESS; }
BoardHookProtocol gCountingHooks = {CountSlot0, CountSlot1, CountSlot2};

// Board type 0 keeps the driver from installing a table of its own, so the counting table is the
// only one its notifications can find. It is installed after the start, which shows that the table
// is looked up when an event fires.
TEST_F(BoardTest, EnumerationRunsSlot0EachTimeAndTheOtherMomentsTheirSlotOnce) {
  BoardMachine machine;
  machine.boardType = 0;
  Run(machine);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(Machine().Protocols().InstallProtocolInterface(&handle, &BoardHookProtocolGuid, EFI_NATIVE_INTERFACE,
                                                           &gCountingHooks),
            EFI_SUCCESS);
  // The counters are globals and would carry over calls from an earlier run of this test in the
  // same process, for instance under a repeat option.
  gSlotCalls[0] = gSlotCalls[1] = gSlotCalls[2] = 0;
  CompletePciEnumeration();
  CompletePciEnumeration();
  SignalReadyToBoot();
  SignalReadyToBoot();
  SignalExitBootServices();
  SignalExitBootServices();
  // Two enumeration notifications give two calls, while the second signal of each of the other two
  // events finds its event already closed and adds none.
  EXPECT_EQ(gSlotCalls[0], 2);
  EXPECT_EQ(gSlotCalls[1], 1);
  EXPECT_EQ(gSlotCalls[2], 1);
}

TEST_F(BoardTest, NullSlotsAreNotCalled) {
  // The protocol database refers to this object by address, so it is static and stays valid after
  // the test body returns.
  static BoardHookProtocol empty = {nullptr, nullptr, nullptr};
  BoardMachine machine;
  machine.boardType = 0;
  Run(machine);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(
      Machine().Protocols().InstallProtocolInterface(&handle, &BoardHookProtocolGuid, EFI_NATIVE_INTERFACE, &empty),
      EFI_SUCCESS);
  CompletePciEnumeration();
  SignalReadyToBoot();
  SignalExitBootServices();
  // The notifications ran (and found only null slots), then closed their events.
  SignalReadyToBoot();
  SignalExitBootServices();
  std::vector<std::string> groups;
  for (const sim::LogEntry& entry : Machine().Log().Entries(sim::log_category::kEvent)) {
    // Searching backwards from position 0 only matches at the start of the text, which makes this
    // a prefix test. The part kept begins at the parenthesis, such as "(1 member)", so the group's
    // name plays no part in the comparison.
    if (entry.text.rfind("signal group", 0) == 0) groups.push_back(entry.text.substr(entry.text.find('(')));
  }
  // The order is ready to boot, exit boot services, then both again. The first pair finds one
  // member each; the second pair finds none, because each notification closes its event even when
  // the slot is null.
  EXPECT_EQ(groups, (std::vector<std::string>{"(1 member)", "(1 member)", "(0 members)", "(0 members)"}));
}

TEST_F(BoardTest, ReadyToBootIsWatchedFromUefi2Only) {
  for (UINT32 revision : board_test::kRevisions) {
    SCOPED_TRACE(revision);
    BoardMachine machine;
    machine.systemTableRevision = revision;
    // Mode 3 together with the pair below makes the ready-to-boot check raise its flag, so the
    // flag reveals whether the signal reached the check at all under each revision.
    machine.pcds = {{kPcdReadyToBootMode, sim::PcdType::Uint8, 3, {}}};
    machine.hobs = {board_test::ReadyToBootHob({{238, 1}})};
    Run(machine);
    SignalReadyToBoot();
    EXPECT_EQ(PcdSet(kPcdReadyToBootFlag), board_test::WatchesReadyToBoot(revision));
  }
}

using board_test::CheckCase;

class ReadyToBoot : public BoardTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ReadyToBoot, FlagsAnUnmatchedPairUnderAnEnablingMode) {
  const CheckCase& c = GetParam();
  // The check is called directly on a machine whose driver was never started, so neither the event
  // nor the installed hook table has a part in the result.
  Boot(board_test::ReadyToBootMachine(c));
  EXPECT_EQ(ReadyToBootCheck(), EFI_SUCCESS);
  EXPECT_EQ(PcdSet(kPcdReadyToBootFlag), c.flagged);
  // The value is read only where the flag was set. A case that isn't flagged must leave the PCD
  // unwritten, not write 0 to it.
  if (c.flagged) EXPECT_EQ(Pcd(kPcdReadyToBootFlag), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadyToBoot, ::testing::ValuesIn(board_test::kReadyToBootCases),
                         board_test::CaseName<CheckCase>);

// The flag is already 1 before the call. The check may raise it but has no path here that puts it
// back to 0.
TEST_F(BoardTest, ReadyToBootFlagIsNeverCleared) {
  BoardMachine machine;
  machine.pcds = {{kPcdReadyToBootMode, sim::PcdType::Uint8, 3, {}}, {kPcdReadyToBootFlag, sim::PcdType::Bool, 1, {}}};
  machine.hobs = {board_test::ReadyToBootHob({{238, 1}, {302, 1}})};
  Boot(machine);
  EXPECT_EQ(ReadyToBootCheck(), EFI_SUCCESS);
  EXPECT_EQ(Pcd(kPcdReadyToBootFlag), 1u);
}

TEST_F(BoardTest, ReportBoardIdAnswersTheIdentifierAtTheTimeOfTheCall) {
  BoardMachine machine;
  machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, 4, {}}};
  Run(machine);
  CompletePciEnumeration();
  ASSERT_TRUE(PcdSet(kPcdReportBoardIdAddress));
  // The PCD carries the reporter's address as an integer, so it is cast back to the function type
  // before the call.
  auto report = reinterpret_cast<BOARD_REPORT_ID>(Pcd(kPcdReportBoardIdAddress));
  UINT16 id = 0;
  EXPECT_EQ(report(&id), EFI_SUCCESS);
  EXPECT_EQ(id, 4);
  // The identifier changes after the reporter was published. The next answer is 0x1234 and not 4,
  // so the reporter reads the PCD at each call and keeps no copy.
  ASSERT_EQ(Pcds().Set16(kPcdBoardId, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(report(&id), EFI_SUCCESS);
  EXPECT_EQ(id, 0x1234);
  EXPECT_EQ(report(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BoardTest, BoardInfoServiceIsLocatedOnceAndKept) {
  Run({});
  // The start asks once for each of the three known types; this is the baseline for the count
  // after the hook run below.
  EXPECT_EQ(BoardTypeQueries(), 3);
  // Gone from the database, the kept interface still answers at the next hook run.
  EFI_HANDLE handle = Machine().Protocols().HandlesWith(BoardInfoServiceGuid).at(0);
  // Uninstalling needs the interface pointer as well as the handle, so it is looked up before the
  // removal.
  void* interface = Machine().Protocols().Find(handle, BoardInfoServiceGuid);
  ASSERT_EQ(Machine().Protocols().UninstallProtocolInterface(handle, &BoardInfoServiceGuid, interface), EFI_SUCCESS);
  CompletePciEnumeration();
  EXPECT_EQ(BoardTypeQueries(), 4);  // the board type written into SetupVolatileData
  // The default machine is of board type 3, and that number is the first byte of the variable.
  EXPECT_EQ(Variable(u"SetupVolatileData").data.at(0), 3);
}

// Without PcdService there is no board identifier to select by and nothing to publish through:
// the hooks do nothing, and Setup keeps what it holds.
TEST_F(BoardTest, WithoutPcdServiceTheHooksDoNothing) {
  BoardMachine machine = board_test::ReadyToBootMachine(board_test::kReadyToBootCases[0]);
  machine.pcdService = false;
  Run(machine);
  CompletePciEnumeration();
  SignalReadyToBoot();
  SignalExitBootServices();
  // Choosing the hook table needs only the board type, so it is installed even here. It is the
  // hooks themselves that find no PcdService and return without touching PCDs, variables or the
  // pool.
  EXPECT_EQ(InstalledHooks(Machine()).size(), 1u);
  EXPECT_TRUE(Pcds().SetTokens().empty());
  EXPECT_TRUE(SetVariableCalls().empty());
  EXPECT_TRUE(Machine().ImageAllocations().empty());
}

TEST_F(BoardTest, CalibrationWindowRunsOnlyWithoutItsHob) {
  for (bool hob : {true, false}) {
    SCOPED_TRACE(hob);
    BoardMachine machine;
    machine.calibrationHob = hob;
    Boot(machine);
    // Preparing the machine may access ports too, so the count is taken just before the start and
    // only the entry point's own accesses are measured.
    UINT64 before = Machine().Hardware().PortAccessCount();
    ASSERT_EQ(Start(), EFI_SUCCESS);
    UINT64 timerReads = Machine().Hardware().PortAccessCount() - before;
    if (hob) {
      EXPECT_EQ(timerReads, 0u);
    } else {
      // This is a lower bound, since the number of timer polls depends on how far the timer moves
      // between reads.
      EXPECT_GE(timerReads, 364u);
    }
    // Interrupts must be enabled after the start on both paths, whether or not the calibration
    // window ran.
    EXPECT_TRUE(Machine().Hardware().InterruptsEnabled());
  }
}

}  // namespace
