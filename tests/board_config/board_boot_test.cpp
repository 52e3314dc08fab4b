// Whole boots of the BoardConfigDriver image through the boot manager's phases, for each board
// type and the silicon its tables tell apart: what it publishes (checked against the same
// expectations as the tests that link the driver's code), when its hooks run, the variable rules,
// a repeated enumeration, a platform without PcdService and allocations failing one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board_config/pcd_tokens.h"
#include "sim/core/boot_log.h"
#include "sim/image/image_table.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/services/event_system.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "tests/board_config/board_boot.h"
#include "tests/emulator/image_builds.h"
#include "uefi/board_id_report.h"
#include "uefi/guids.h"
#include "uefi/protocols/board_hook.h"
#include "uefi/protocols/pcd_service.h"

namespace board_test {
namespace {

using sim::BootPhase;
namespace category = sim::log_category;

constexpr std::string_view kDriver = "BoardConfigDriver";

const SelectionCase& Selection(std::string_view name) {
  for (const SelectionCase& c : kSelectionCases)
    if (c.name == name) return c;
  ADD_FAILURE() << "no selection case " << name;
  return kSelectionCases.front();
}

// The tokens slot 0 sets besides the override pairs; 457 on board type 3 only.
std::set<UINTN> SlotZeroTokens(UINTN boardType) {
  std::set<UINTN> tokens = {kPcdBoardRecords,         kPcdBoardRecordCount,  kPcdSlotCardPresent,
                            kPcdReportBoardIdAddress, kPcdFirstNvmeRootPort, kPcdPlatformPointerCopy};
  if (PublishesSecondRootPort(boardType)) tokens.insert(kPcdSecondNvmeRootPort);
  return tokens;
}

std::set<const void*> PublishedArrays(BoardBoot& boot) {
  std::set<const void*> arrays;
  for (const OverridePair& pair : kOverridePairs)
    if (boot.PcdSet(pair.records)) arrays.insert(reinterpret_cast<const void*>(boot.Pcd(pair.records)));
  return arrays;
}

std::set<const void*> Addresses(const std::vector<sim::Allocation>& blocks) {
  std::set<const void*> addresses;
  for (const sim::Allocation& block : blocks) addresses.insert(block.address);
  return addresses;
}

// Whether the boot manager's records show the boot ran every phase of its list to the end.
bool RanToTheEnd(const BoardBoot& boot) {
  return boot.Find(category::kBootManager, "phase exit-boot-services").has_value() &&
         boot.Find(category::kImage, "BoardConfigDriver returned EFI_SUCCESS").has_value();
}

class BoardBootPublication : public sim::test::CaseAndBuild<SelectionCase> {};

TEST_P(BoardBootPublication, PublishesTheBoardsOverridesRecordsTokensAndFacts) {
  const SelectionCase& c = Param();
  BoardBoot boot(SelectionMachine(c), Build());
  boot.Run();
  ASSERT_TRUE(RanToTheEnd(boot));

  const MergedList merged = ExpectedMerge(c);
  ExpectPublishedAsMerged(boot.Pcds(), boot.Pool(), merged);
  EXPECT_EQ(boot.BoardRecords(), ExpectedBoardRecords(c.boardType));
  EXPECT_EQ(boot.Pcd(kPcdFirstNvmeRootPort), 9u);
  if (PublishesSecondRootPort(c.boardType)) EXPECT_EQ(boot.Pcd(kPcdSecondNvmeRootPort), 17u);
  EXPECT_EQ(boot.Pcd(kPcdSlotCardPresent), 0u);  // no root port behind the probed slot

  // Exactly the tokens of slot 0 and the pairs with records; nothing else.
  std::set<UINTN> tokens = SlotZeroTokens(c.boardType);
  for (const OverridePair& pair : kOverridePairs) {
    if (!ExpectedRecords(merged, pair.variable)) continue;  // never published
    tokens.insert(pair.records);
    tokens.insert(pair.count);
  }
  EXPECT_EQ(boot.Pcds().SetTokens(), tokens);

  // The facts: the board type, the constant, the board identifier.
  const std::vector<UINT8> volatileData = boot.Variable(u"SetupVolatileData").data;
  ASSERT_EQ(volatileData.size(), 172u);
  EXPECT_EQ(volatileData[0], c.boardType);
  EXPECT_EQ(volatileData[6], 5);
  const std::vector<UINT8> setup = boot.Variable(u"Setup").data;
  ASSERT_EQ(setup.size(), 2996u);
  EXPECT_EQ(setup[2289] | setup[2290] << 8, c.boardId);

  // The merged list is gone; the published arrays stay.
  EXPECT_EQ(Addresses(boot.DriverAllocations()), PublishedArrays(boot)) << boot.Pool().LeakReport();
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardBootPublication, sim::test::WithEachBuild(::testing::ValuesIn(kSelectionCases)),
                         sim::test::NamedWithBuild<SelectionCase>(CaseName<SelectionCase>));

// When slot 0 runs: from within the entry point when the enumeration completed before the
// dispatch (the hook table is installed before the watch's first signal), at the phase when it
// comes later, never when it never comes.
struct EnumerationCase {
  const char* name;
  std::vector<BootPhase> phases;
  const char* slotZeroAfter;  // the record slot 0's first set follows; null: slot 0 never runs
  const char* slotZeroBefore;
};

std::vector<BootPhase> EnumeratedFirst() {
  std::vector<BootPhase> phases = PhasesWithout(BootPhase::PciEnumerationComplete);
  phases.insert(phases.begin(), BootPhase::PciEnumerationComplete);
  return phases;
}

const std::vector<EnumerationCase> kEnumerationCases = {
    {"EnumeratedBeforeDispatch", EnumeratedFirst(), "BoardConfigDriver started",
     "BoardConfigDriver returned EFI_SUCCESS"},
    {"EnumeratedAfterDispatch", sim::DefaultBootPhases(), "phase pci-enumeration-complete", "phase verification-ready"},
    {"NeverEnumerated", PhasesWithout(BootPhase::PciEnumerationComplete), nullptr, nullptr},
};

class BoardBootStartup : public sim::test::CaseAndBuild<EnumerationCase> {};

TEST_P(BoardBootStartup, RunsSlotZeroWhenTheEnumerationIsComplete) {
  const EnumerationCase& c = Param();
  const SelectionCase& board = Selection("Type3Series2RevCode00");
  BoardBoot boot(SelectionMachine(board), Build(), c.phases);
  boot.Run();
  ASSERT_TRUE(RanToTheEnd(boot));

  // The hook table is installed before the driver's first event is signalled.
  const std::optional<size_t> hooks = boot.Find(category::kProtocol, "install BoardHookProtocolGuid", 0, kDriver);
  const std::optional<size_t> firstSignal = boot.Find(category::kEvent, "signal event", 0, kDriver);
  ASSERT_TRUE(hooks && firstSignal);
  EXPECT_LT(*hooks, *firstSignal);

  const std::optional<size_t> slotZero = boot.Find(category::kPcd, "set8 442", 0, kDriver);
  if (c.slotZeroAfter == nullptr) {
    EXPECT_FALSE(slotZero);
    EXPECT_TRUE(boot.Pcds().SetTokens().empty());
    return;
  }
  ASSERT_TRUE(slotZero);
  const auto after = [&](const char* text) {
    std::optional<size_t> at = boot.Find(category::kImage, text);
    if (!at) at = boot.Find(category::kBootManager, text);
    return at;
  };
  ASSERT_TRUE(after(c.slotZeroAfter) && after(c.slotZeroBefore));
  EXPECT_LT(*after(c.slotZeroAfter), *slotZero);
  EXPECT_LT(*slotZero, *after(c.slotZeroBefore));
  ExpectPublishedAsMerged(boot.Pcds(), boot.Pool(), ExpectedMerge(board));
}

INSTANTIATE_TEST_SUITE_P(Orders, BoardBootStartup, sim::test::WithEachBuild(::testing::ValuesIn(kEnumerationCases)),
                         sim::test::NamedWithBuild<EnumerationCase>(CaseName<EnumerationCase>));

// A board type without a table: nothing is installed or published, and the ready-to-boot and
// exit-boot-services notifications close their events all the same.
struct UnsupportedCase {
  const char* name;
  std::optional<UINTN> boardType;
};

class BoardBootUnsupported : public sim::test::CaseAndBuild<UnsupportedCase> {};

TEST_P(BoardBootUnsupported, InstallsAndPublishesNothing) {
  BoardMachine machine = ReadyToBootMachine(kReadyToBootCases[0]);  // a check that would flag
  machine.boardType = Param().boardType;
  BoardBoot boot(machine, Build(), PhasesWithout(BootPhase::BootOptions));
  boot.Run();
  ASSERT_TRUE(boot.Find(category::kBootManager, "the boot services have ended"));
  EXPECT_TRUE(boot.Parts().protocols->HandlesWith(BoardHookProtocolGuid).empty());
  EXPECT_TRUE(boot.Pcds().SetTokens().empty());
  EXPECT_EQ(boot.Variable(u"SetupVolatileData").data, std::vector<UINT8>(172));
  EXPECT_TRUE(boot.DriverRecords(category::kVariable).empty());

  const size_t end = boot.Log().Entries().size();
  boot.Parts().events->SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  boot.Parts().events->SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  EXPECT_TRUE(boot.Find(category::kEvent, "signal group EFI_EVENT_GROUP_READY_TO_BOOT (0 members)", end));
  EXPECT_TRUE(boot.Find(category::kEvent, "signal group EFI_EVENT_GROUP_EXIT_BOOT_SERVICES (0 members)", end));
}

INSTANTIATE_TEST_SUITE_P(
    Types, BoardBootUnsupported,
    sim::test::WithEachBuild(::testing::Values(UnsupportedCase{"Type0", 0}, UnsupportedCase{"Type4", 4},
                                               UnsupportedCase{"NoBoardInfoService", std::nullopt})),
    sim::test::NamedWithBuild<UnsupportedCase>(CaseName<UnsupportedCase>));

class BoardBootRevision : public sim::test::EachBuild {};

// Below UEFI 2.0 the driver does not watch ready to boot, so its check never runs.
TEST_P(BoardBootRevision, ReadyToBootIsWatchedFromUefi2Only) {
  for (UINT32 revision : kRevisions) {
    SCOPED_TRACE(revision);
    BoardMachine machine = ReadyToBootMachine(kReadyToBootCases[0]);
    machine.systemTableRevision = revision;
    BoardBoot boot(machine, Build());
    boot.Run();
    ASSERT_TRUE(RanToTheEnd(boot));
    EXPECT_EQ(boot.PcdSet(kPcdReadyToBootFlag), WatchesReadyToBoot(revision));
    // The group has the driver's event only where it watches it.
    EXPECT_TRUE(boot.Find(category::kEvent, WatchesReadyToBoot(revision)
                                                ? "signal group EFI_EVENT_GROUP_READY_TO_BOOT (1 member)"
                                                : "signal group EFI_EVENT_GROUP_READY_TO_BOOT (0 members)"));
  }
}

class BoardBootReadyToBoot : public sim::test::CaseAndBuild<CheckCase> {};

TEST_P(BoardBootReadyToBoot, FlagsAnUnmatchedPairAtReadyToBoot) {
  const CheckCase& c = Param();
  for (UINTN type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    BoardMachine machine = ReadyToBootMachine(c);
    machine.boardType = type;
    BoardBoot boot(machine, Build());
    boot.Run();
    ASSERT_TRUE(RanToTheEnd(boot));
    EXPECT_EQ(boot.PcdSet(kPcdReadyToBootFlag), c.flagged);
    if (!c.flagged) continue;
    EXPECT_EQ(boot.Pcd(kPcdReadyToBootFlag), 1u);
    const std::optional<size_t> phase = boot.Find(category::kBootManager, "phase ready-to-boot");
    const std::optional<size_t> flag = boot.Find(category::kPcd, "setbool 453 = 0x1", 0, kDriver);
    ASSERT_TRUE(phase && flag);
    EXPECT_LT(*phase, *flag);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardBootReadyToBoot, sim::test::WithEachBuild(::testing::ValuesIn(kReadyToBootCases)),
                         sim::test::NamedWithBuild<CheckCase>(CaseName<CheckCase>));

class BoardBootExit : public sim::test::EachBuild {};

// The OS loader's exit from boot services notifies slot 2, which does nothing, once.
TEST_P(BoardBootExit, ExitBootServicesCallsTheEmptyHookOnceAndEndsTheBoot) {
  for (UINTN type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    BoardMachine machine;
    machine.boardType = type;
    BoardBoot boot(machine, Build(), PhasesWithout(BootPhase::BootOptions));
    boot.Run();
    const std::optional<size_t> exit = boot.Find(category::kBootManager, "exiting boot services for the firmware core");
    const std::optional<size_t> ended = boot.Find(category::kBootManager, "the boot services have ended");
    ASSERT_TRUE(exit && ended);
    const std::optional<size_t> notified = boot.Find(category::kEvent, "notify event", *exit, kDriver);
    ASSERT_TRUE(notified);
    EXPECT_LT(*notified, *ended);
    // Nothing of the driver's after the notification: the hook did nothing.
    for (size_t i = *notified + 1; i < boot.Log().Entries().size(); ++i)
      EXPECT_NE(boot.Log().Entries()[i].image, kDriver) << boot.Log().Entries()[i].text;
  }
}

class BoardBootReportBoardId : public sim::test::EachBuild {};

TEST_P(BoardBootReportBoardId, AnswersTheIdentifierAtTheTimeOfTheCall) {
  BoardBoot boot(SelectionMachine(Selection("Type1Id4Step0Dev20RevCode00")), Build());
  boot.Run();
  ASSERT_TRUE(boot.PcdSet(kPcdReportBoardIdAddress));
  auto report = reinterpret_cast<BOARD_REPORT_ID>(boot.Pcd(kPcdReportBoardIdAddress));
  UINT16 id = 0;
  EXPECT_EQ(report(&id), EFI_SUCCESS);
  EXPECT_EQ(id, 4);
  ASSERT_EQ(boot.Pcds().Set16(kPcdBoardId, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(report(&id), EFI_SUCCESS);
  EXPECT_EQ(id, 0x1234);
}

class BoardBootFacts : public sim::test::EachBuild {};

// The platform facts land at their bytes, SetupVolatileData is written back whole with
// boot-services access alone, and Setup keeps its attributes.
TEST_P(BoardBootFacts, FactsLandAtTheirBytesAndEveryOtherByteIsKept) {
  for (const BoardMachine& machine : {FactMachine(), ShortVolatileMachine()}) {
    SCOPED_TRACE(machine.setupVolatileData->data.size());
    BoardBoot boot(machine, Build());
    boot.Run();
    ExpectBytes(boot.Variable(u"SetupVolatileData").data, 172, kVolatileFacts, machine.setupVolatileData->data);
    ExpectBytes(boot.Variable(u"Setup").data, 2996, kSetupFacts, machine.setup->data);
    EXPECT_EQ(boot.Variable(u"SetupVolatileData").attributes, kVolatileAttributes);
    EXPECT_EQ(boot.Variable(u"Setup").attributes, machine.setup->attributes);
    const std::vector<std::string> writes = boot.DriverRecords(category::kVariable);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(writes[0].starts_with("set SetupVolatileData SetupVariableGuid BS size 172: ")) << writes[0];
    EXPECT_TRUE(writes[1].starts_with("set Setup SetupVariableGuid NV|BS|RT size 2996: ")) << writes[1];
  }
}

TEST_P(BoardBootFacts, HostBridgeBit23ClearGivesByte5One) {
  for (const HostBridgeCase& c : kHostBridgeCases) {
    SCOPED_TRACE(c.e4 ? *c.e4 : 0xFFFFFFFF);
    BoardMachine machine = FactMachine();
    machine.hostBridgeE4 = c.e4;
    BoardBoot boot(machine, Build());
    boot.Run();
    EXPECT_EQ(boot.Variable(u"SetupVolatileData").data.at(5), c.byte5);
  }
}

class BoardBootVariables : public sim::test::CaseAndBuild<VariableCase> {};

TEST_P(BoardBootVariables, AFailedReadOrVolatileWriteLeavesSetupUnwritten) {
  const VariableCase& c = Param();
  sim::Machine machine = WholeBootMachine(VariableMachine(c), Build());
  const auto fault = [&](const char16_t* name, EFI_STATUS read, EFI_STATUS write) {
    if (read != EFI_SUCCESS || write != EFI_SUCCESS)
      machine.variables.faults.push_back({name, SetupVariableGuid, read, write});
  };
  fault(u"SetupVolatileData", c.volatileReadFault, c.volatileWriteFault);
  fault(u"Setup", c.setupReadFault, EFI_SUCCESS);
  BoardBoot boot(std::move(machine));
  boot.Run();
  ASSERT_TRUE(RanToTheEnd(boot));

  const std::vector<std::string> writes = boot.DriverRecords(category::kVariable);
  ASSERT_EQ(writes.size(), c.calls);
  if (c.calls == 1) {
    // The request is boot-services access alone, whatever the variable holds, and it fails.
    EXPECT_TRUE(writes[0].starts_with("set SetupVolatileData SetupVariableGuid BS size 172 failed: ")) << writes[0];
  }
  if (c.setupVolatileData) {
    EXPECT_EQ(boot.Variable(u"SetupVolatileData").data, c.setupVolatileData->data);
    EXPECT_EQ(boot.Variable(u"SetupVolatileData").attributes, c.setupVolatileData->attributes);
  }
  if (c.setup) EXPECT_EQ(boot.Variable(u"Setup").data, c.setup->data);
  EXPECT_EQ(boot.Pcd(kPcdFirstNvmeRootPort), 9u);  // the hook's other steps ran
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardBootVariables, sim::test::WithEachBuild(::testing::ValuesIn(kVariableCases)),
                         sim::test::NamedWithBuild<VariableCase>(CaseName<VariableCase>));

class BoardBootSlotProbe : public sim::test::CaseAndBuild<ProbeCase> {};

TEST_P(BoardBootSlotProbe, PublishesWhetherTheProbedSlotHoldsACard) {
  const ProbeCase& c = Param();
  BoardBoot boot(ProbeMachine(c), Build());
  boot.Run();
  ASSERT_TRUE(boot.PcdSet(kPcdSlotCardPresent));
  EXPECT_EQ(boot.Pcd(kPcdSlotCardPresent), c.present ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardBootSlotProbe, sim::test::WithEachBuild(::testing::ValuesIn(kProbeCases)),
                         sim::test::NamedWithBuild<ProbeCase>(CaseName<ProbeCase>));

class BoardBootRepeatedEnumeration : public sim::test::EachBuild {};

// A machine that lists the enumeration three times: each run publishes the same records in new
// arrays, and the earlier runs' arrays stay as they were. What the driver keeps grows by one
// run's arrays per notification and by nothing else.
TEST_P(BoardBootRepeatedEnumeration, EveryNotificationPublishesTheSameAgain) {
  constexpr size_t kRuns = 3;
  for (const SelectionCase* c : {&Selection("Type3Series1Rev1F"), &Selection("Type1Id4Step0Dev20RevCode00"),
                                 &Selection("Type2Id12RevCodeF0Step0Dev20")}) {
    SCOPED_TRACE(c->name);
    std::vector<BootPhase> phases = sim::DefaultBootPhases();
    phases.insert(phases.begin() + 1, kRuns - 1, BootPhase::PciEnumerationComplete);
    BoardBoot boot(SelectionMachine(*c), Build(), phases);
    boot.Run();
    ASSERT_TRUE(RanToTheEnd(boot));

    const MergedList merged = ExpectedMerge(*c);
    ExpectPublishedAsMerged(boot.Pcds(), boot.Pool(), merged);
    EXPECT_EQ(boot.BoardRecords(), ExpectedBoardRecords(c->boardType));
    std::vector<Records> perRun;  // what one run publishes, in the merged list's order
    for (const MergedVariable& variable : merged)
      if (!variable.records.empty()) perRun.push_back(variable.records);

    std::vector<sim::Allocation> kept = boot.DriverAllocations();
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    ASSERT_EQ(kept.size(), kRuns * perRun.size()) << boot.Pool().LeakReport();
    for (size_t i = 0; i < kept.size(); ++i) {
      const Records& expected = perRun[i % perRun.size()];
      ASSERT_EQ(kept[i].size, expected.size() * sizeof(SetupOverrideRecord)) << "block " << i;
      const auto* records = static_cast<const SetupOverrideRecord*>(kept[i].address);
      EXPECT_EQ(Records(records, records + expected.size()), expected) << "block " << i;
    }
    const std::vector<std::string> sets = boot.DriverRecords(category::kPcd);
    EXPECT_EQ(std::count_if(sets.begin(), sets.end(), [](const std::string& s) { return s.starts_with("set8 442"); }),
              static_cast<long>(kRuns));
  }
}

class BoardBootNoPcdService : public sim::test::EachBuild {};

// Without PcdService the hooks have nothing to select by or publish through: they do nothing,
// and the boot goes on.
TEST_P(BoardBootNoPcdService, TheHooksDoNothingAndTheBootGoesOn) {
  BoardMachine machine = ReadyToBootMachine(kReadyToBootCases[0]);
  machine.pcdService = false;
  BoardBoot boot(machine, Build());
  ASSERT_TRUE(boot.Parts().protocols->HandlesWith(PCD_SERVICE_PROTOCOL_GUID).empty());
  boot.Run();
  ASSERT_TRUE(RanToTheEnd(boot));
  EXPECT_EQ(boot.Parts().protocols->HandlesWith(BoardHookProtocolGuid).size(), 1u);
  EXPECT_TRUE(boot.Pcds().SetTokens().empty());
  EXPECT_TRUE(boot.DriverRecords(category::kVariable).empty());
  EXPECT_EQ(boot.Variable(u"SetupVolatileData").data, std::vector<UINT8>(172));
  EXPECT_TRUE(boot.DriverAllocations().empty());
}

// Each of the driver's allocations of a whole boot failed in turn: the boot runs to its end,
// slot 0's other steps happen, and the driver keeps only the arrays it published.
class BoardBootAllocationFailure : public sim::test::CaseAndBuild<SelectionCase> {
 protected:
  // A whole boot that counts the driver's allocation requests and fails the one numbered
  // `failing` (0: none).
  std::unique_ptr<BoardBoot> Boot(UINT64 failing) {
    requests_ = 0;
    auto boot = std::make_unique<BoardBoot>(SelectionMachine(Param()), Build());
    sim::Pool& pool = boot->Pool();
    pool.FailWhen([&pool, this, failing](const sim::AllocationRequest& request) {
      if (pool.OwnerName(request.owner) != kDriver) return false;
      return ++requests_ == failing;
    });
    boot->Run();
    return boot;
  }
  UINT64 requests_ = 0;
};

TEST_P(BoardBootAllocationFailure, EachFailedAllocationKeepsTheBootWholeAndThePoolToThePublishedArrays) {
  const SelectionCase& c = Param();
  std::map<UINTN, Records> full;  // what the boot publishes when nothing fails
  {
    const std::unique_ptr<BoardBoot> boot = Boot(0);
    for (const OverridePair& pair : kOverridePairs)
      if (auto records = boot->Published(pair)) full[pair.records] = *records;
  }
  const UINT64 total = requests_;
  ASSERT_GT(total, full.size());
  for (UINT64 failing = 1; failing <= total; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(total));
    const std::unique_ptr<BoardBoot> boot = Boot(failing);
    ASSERT_EQ(boot->Pool().InjectedFailures(), 1u);
    ASSERT_TRUE(RanToTheEnd(*boot));
    EXPECT_EQ(boot->Pcd(kPcdFirstNvmeRootPort), 9u);
    EXPECT_EQ(boot->BoardRecords(), ExpectedBoardRecords(c.boardType));
    EXPECT_EQ(boot->Variable(u"SetupVolatileData").data.at(0), c.boardType);
    EXPECT_EQ(Addresses(boot->DriverAllocations()), PublishedArrays(*boot)) << boot->Pool().LeakReport();
    // Whatever is published holds only records the full boot published for that variable.
    for (const OverridePair& pair : kOverridePairs) {
      const std::optional<Records> records = boot->Published(pair);
      if (!records) continue;
      ASSERT_TRUE(full.contains(pair.records)) << "token " << pair.records << " published only after a failure";
      const Records& all = full.at(pair.records);
      for (const SetupOverrideRecord& r : *records) EXPECT_NE(std::find(all.begin(), all.end(), r), all.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardBootAllocationFailure,
                         sim::test::WithEachBuild(::testing::Values(Selection("Type3Series1Rev1F"),
                                                                    Selection("Type1Id4Step0Dev20RevCode00"),
                                                                    Selection("Type1Id15RevCodeF1"),
                                                                    Selection("Type2Id12RevCodeF0Step0Dev20"))),
                         sim::test::NamedWithBuild<SelectionCase>(CaseName<SelectionCase>));

INSTANTIATE_TEST_SUITE_P(Builds, BoardBootRevision, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);
INSTANTIATE_TEST_SUITE_P(Builds, BoardBootExit, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);
INSTANTIATE_TEST_SUITE_P(Builds, BoardBootReportBoardId, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);
INSTANTIATE_TEST_SUITE_P(Builds, BoardBootFacts, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);
INSTANTIATE_TEST_SUITE_P(Builds, BoardBootRepeatedEnumeration, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);
INSTANTIATE_TEST_SUITE_P(Builds, BoardBootNoPcdService, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);

}  // namespace
}  // namespace board_test
