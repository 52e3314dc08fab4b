// Merging constant override tables into a list that owns its copies, publishing the list
// through PCD pairs, and freeing it; allocation failures at each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_config/boards/override_runs.h"
#include "board_config/override_list.h"
#include "board_config/override_publish.h"
#include "board_config/pcd_tokens.h"
#include "tests/board_config/board_fixture.h"
#include "uefi/status.h"

namespace {

using board_test::BoardTest;
using board_test::Records;
using board_test::RecordsOf;

// A variable none of the published ones is, and Setup's name under another vendor.
constexpr EFI_GUID kOtherGuid = {0x0B0A4D00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
constexpr SetupVariableInfo kOtherVariable = {u"OtherSetup", &kOtherGuid, 64};
constexpr SetupVariableInfo kSetupOfOtherVendor = {u"Setup", &kOtherGuid, 2996};

constexpr OverrideRun kFirstSetup[] = {Byte(10, 1), Word(20, 2), Byte(30, 3)};
constexpr OverrideRun kFirstPchSetup[] = {Bytes(100, 102, 7)};
// Width 1 at 20 is another key than width 2 at 20.
constexpr OverrideRun kSecondSetup[] = {Byte(30, 9), Byte(20, 7), Byte(40, 4)};
constexpr OverrideRun kMatchingSetup[] = {Byte(10, 5), Word(20, 6)};
constexpr OverrideRun kCpuSetup[] = {Byte(5, 1), Byte(6, 2)};
constexpr OverrideRun kSaSetup[] = {Dword(200, 0x11223344)};
constexpr OverrideRun kOtherRecords[] = {Byte(1, 1)};

constexpr SetupOverrideEntry kFirstEntries[] = {
    Overrides<kFirstSetup, 3>(kSetupVariable),
    NoOverrides(kCpuSetupVariable),
    Overrides<kFirstPchSetup, 3>(kPchSetupVariable),
};
constexpr SetupOverrideTable kFirst = OverrideTable(kFirstEntries);
constexpr SetupOverrideEntry kSecondEntries[] = {Overrides<kSecondSetup, 3>(kSetupVariable)};
constexpr SetupOverrideTable kSecond = OverrideTable(kSecondEntries);
constexpr SetupOverrideEntry kMatchingEntries[] = {Overrides<kMatchingSetup, 2>(kSetupVariable)};
constexpr SetupOverrideTable kMatching = OverrideTable(kMatchingEntries);
constexpr SetupOverrideEntry kCpuEntries[] = {Overrides<kCpuSetup, 2>(kCpuSetupVariable)};
constexpr SetupOverrideTable kCpu = OverrideTable(kCpuEntries);
// New variables: one with records, one without, and Setup's name under another vendor.
constexpr SetupOverrideEntry kNewEntries[] = {
    NoOverrides(kMeSetupVariable),
    Overrides<kSaSetup, 1>(kSaSetupVariable),
    Overrides<kOtherRecords, 1>(kSetupOfOtherVendor),
};
constexpr SetupOverrideTable kNew = OverrideTable(kNewEntries);
constexpr SetupOverrideEntry kEmptySetupEntries[] = {NoOverrides(kSetupVariable)};
constexpr SetupOverrideTable kEmptySetup = OverrideTable(kEmptySetupEntries);
constexpr SetupOverrideEntry kPublishedEntries[] = {
    Overrides<kFirstSetup, 3>(kSetupVariable),       NoOverrides(kCpuSetupVariable),
    Overrides<kOtherRecords, 1>(kOtherVariable),     Overrides<kSaSetup, 1>(kSaSetupVariable),
    Overrides<kFirstPchSetup, 3>(kPchSetupVariable),
};
constexpr SetupOverrideTable kPublished = OverrideTable(kPublishedEntries);

class OverrideMerge : public BoardTest {
 protected:
  void SetUp() override { Boot({}); }
  void TearDown() override {
    FreeOverrideList(&list_, &count_);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(count_, 0u);
    EXPECT_TRUE(Machine().ImageAllocations().empty()) << Machine().Pool().LeakReport();
  }

  void Merge(const SetupOverrideTable& table) { MergeOverrideTable(&list_, &count_, table.Entries, table.Count); }
  std::u16string Name(UINTN i) const { return list_[i].Name; }
  Records At(UINTN i) const { return RecordsOf(list_[i]); }
  // Bytes of the pool block the entry's records are in (0 when none).
  UINTN RecordBlockBytes(UINTN i) {
    const sim::Allocation* block = Machine().Pool().Find(list_[i].Records);
    return block != nullptr ? block->size : 0;
  }
  // Frees what the image still holds (published arrays), for the teardown's check.
  void FreeImageBlocks() {
    for (const sim::Allocation& block : Machine().ImageAllocations()) Machine().Pool().FreePool(block.address);
  }

  MergedOverrideEntry* list_ = nullptr;
  UINTN count_ = 0;
};

TEST_F(OverrideMerge, FirstTableIsCopiedWholeIntoPoolCopies) {
  Merge(kFirst);
  ASSERT_EQ(count_, 3u);
  for (UINTN i = 0; i < count_; ++i) {
    const SetupOverrideEntry& table = kFirst.Entries[i];
    EXPECT_EQ(Name(i), table.Name);
    EXPECT_NE(list_[i].Name, table.Name);
    EXPECT_TRUE(GuidEquals(*list_[i].Guid, *table.Guid));
    EXPECT_NE(list_[i].Guid, table.Guid);
    EXPECT_EQ(list_[i].Size, table.Size);
    EXPECT_EQ(At(i), RecordsOf(table));
    if (table.Records != nullptr) EXPECT_NE(static_cast<const void*>(list_[i].Records), table.Records);
    EXPECT_NE(Machine().Pool().Find(list_[i].Name), nullptr);
    EXPECT_NE(Machine().Pool().Find(list_[i].Guid), nullptr);
  }
  // The entry without records is copied with none.
  EXPECT_EQ(list_[1].Records, nullptr);
  EXPECT_EQ(list_[1].Count, 0u);
}

TEST_F(OverrideMerge, RecordsOfTheSameWidthAndOffsetTakeTheLaterValueAndOthersAreAppended) {
  Merge(kFirst);
  Merge(kSecond);
  ASSERT_EQ(count_, 3u);
  EXPECT_EQ(At(0), (Records{{1, 10, 1}, {2, 20, 2}, {1, 30, 9}, {1, 20, 7}, {1, 40, 4}}));
  // Room was made for 6; the array is shrunk to the 5 it holds.
  EXPECT_EQ(RecordBlockBytes(0), 5 * sizeof(SetupOverrideRecord));
  Merge(kMatching);
  EXPECT_EQ(At(0), (Records{{1, 10, 5}, {2, 20, 6}, {1, 30, 9}, {1, 20, 7}, {1, 40, 4}}));
  EXPECT_EQ(RecordBlockBytes(0), 5 * sizeof(SetupOverrideRecord));
  // The other variables are as the first table left them.
  EXPECT_EQ(At(2), RecordsOf(kFirst.Entries[2]));
}

TEST_F(OverrideMerge, AListedVariableWithoutRecordsTakesACopyOfTheTables) {
  Merge(kFirst);
  Merge(kCpu);
  ASSERT_EQ(count_, 3u);
  EXPECT_EQ(Name(1), u"CpuSetup");
  EXPECT_EQ(At(1), RecordsOf(kCpu.Entries[0]));
  EXPECT_NE(static_cast<const void*>(list_[1].Records), kCpu.Entries[0].Records);
}

TEST_F(OverrideMerge, NewVariablesWithRecordsAreAddedInTableOrder) {
  Merge(kFirst);
  Merge(kNew);
  // MeSetup has no records and is not added; Setup of another vendor is another variable.
  ASSERT_EQ(count_, 5u);
  EXPECT_EQ(Name(3), u"SaSetup");
  EXPECT_EQ(At(3), RecordsOf(kNew.Entries[1]));
  EXPECT_NE(static_cast<const void*>(list_[3].Records), kNew.Entries[1].Records);
  EXPECT_EQ(Name(4), u"Setup");
  EXPECT_TRUE(GuidEquals(*list_[4].Guid, kOtherGuid));
  EXPECT_EQ(At(4), RecordsOf(kNew.Entries[2]));
  EXPECT_EQ(At(0), RecordsOf(kFirst.Entries[0]));
}

TEST_F(OverrideMerge, EntriesWithoutRecordsChangeNothing) {
  Merge(kFirst);
  Merge(kEmptySetup);
  ASSERT_EQ(count_, 3u);
  EXPECT_EQ(At(0), RecordsOf(kFirst.Entries[0]));
}

TEST_F(OverrideMerge, NullArgumentsDoNothing) {
  Merge(kFirst);
  MergedOverrideEntry* before = list_;
  MergeOverrideTable(&list_, nullptr, kSecond.Entries, kSecond.Count);
  MergeOverrideTable(&list_, &count_, nullptr, 1);
  MergeOverrideTable(nullptr, &count_, kSecond.Entries, kSecond.Count);
  EXPECT_EQ(list_, before);
  EXPECT_EQ(count_, 3u);
  EXPECT_EQ(At(0), RecordsOf(kFirst.Entries[0]));
}

TEST_F(OverrideMerge, FreeReleasesEverythingTheListOwns) {
  Merge(kFirst);
  Merge(kSecond);
  Merge(kNew);
  EXPECT_FALSE(Machine().ImageAllocations().empty());
  FreeOverrideList(&list_, &count_);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(count_, 0u);
  EXPECT_TRUE(Machine().ImageAllocations().empty());
}

// Allocation failures: whatever fails, the merge stops, nothing is left unowned, and what the
// list still holds is whole.
TEST_F(OverrideMerge, AFailedCopyOfTheFirstTableLeavesTheListEmpty) {
  for (UINT64 nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    Machine().Pool().FailNth(nth);
    Merge(kFirst);
    bool failed = Machine().Pool().InjectedFailures() != 0;
    Machine().Pool().ClearFaults();
    if (!failed) {
      ASSERT_EQ(count_, 3u);
      EXPECT_EQ(nth, 10u);  // each of the 9 allocations of the copy has failed once
      break;
    }
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(count_, 0u);
    EXPECT_TRUE(Machine().ImageAllocations().empty());
    Boot({});  // a fresh pool, its failure count at 0
  }
}

TEST_F(OverrideMerge, AFailedGrowOfRecordsFreesTheEntrysRecordsAndEndsTheMerge) {
  Merge(kFirst);
  const void* old = list_[0].Records;
  Machine().Pool().FailNth(1);
  Merge(kSecond);
  ASSERT_EQ(count_, 3u);
  EXPECT_EQ(list_[0].Records, nullptr);
  EXPECT_EQ(list_[0].Count, 0u);
  EXPECT_EQ(Machine().Pool().Find(old), nullptr) << "the entry's records were left unowned";
  // Later steps treat the entry as empty: the next table gives it a copy.
  Merge(kMatching);
  EXPECT_EQ(At(0), RecordsOf(kMatching.Entries[0]));
}

TEST_F(OverrideMerge, AFailedShrinkKeepsTheLargerArrayWithEveryRecord) {
  Merge(kFirst);
  Machine().Pool().FailNth(2);  // the grow, then the shrink
  Merge(kSecond);
  EXPECT_EQ(Machine().Pool().InjectedFailures(), 1u);
  EXPECT_EQ(At(0), (Records{{1, 10, 1}, {2, 20, 2}, {1, 30, 9}, {1, 20, 7}, {1, 40, 4}}));
  EXPECT_EQ(RecordBlockBytes(0), 6 * sizeof(SetupOverrideRecord));
}

TEST_F(OverrideMerge, AFailedGrowOfTheListFreesTheWholeList) {
  Merge(kFirst);
  Machine().Pool().FailNth(1);  // room for SaSetup
  Merge(kNew);
  EXPECT_EQ(list_, nullptr);
  EXPECT_EQ(count_, 0u);
  EXPECT_TRUE(Machine().ImageAllocations().empty());
}

TEST_F(OverrideMerge, AFailedCopyOfANewVariableLeavesItOut) {
  Merge(kFirst);
  for (UINT64 nth : {2, 3, 4}) {  // after the grow: its name, GUID or records
    SCOPED_TRACE(nth);
    Machine().Pool().FailNth(nth);
    Merge(kNew);
    Machine().Pool().ClearFaults();
    ASSERT_EQ(count_, 3u);
    EXPECT_EQ(At(0), RecordsOf(kFirst.Entries[0]));
    EXPECT_EQ(Machine().ImageAllocations().size(), 1u + 3 * 2 + 2);  // the list, names, GUIDs, two record arrays
  }
}

// Publication.
class OverridePublish : public OverrideMerge {};

TEST_F(OverridePublish, EachVariableWithRecordsGoesOutThroughItsPair) {
  Merge(kPublished);
  EXPECT_EQ(PublishOverrides(list_, count_), EFI_SUCCESS);
  EXPECT_EQ(PublishedSetup(), RecordsOf(kPublished.Entries[0]));
  EXPECT_EQ(PublishedSaSetup(), RecordsOf(kPublished.Entries[3]));
  EXPECT_EQ(PublishedPchSetup(), RecordsOf(kPublished.Entries[4]));
  // Without records, or without a pair: nothing.
  EXPECT_FALSE(PublishedCpuSetup());
  EXPECT_FALSE(PublishedMeSetup());
  // The arrays stay with the boot; the list's copies go.
  FreeOverrideList(&list_, &count_);
  EXPECT_EQ(Machine().ImageAllocations().size(), 3u);
  FreeImageBlocks();
}

TEST_F(OverridePublish, NothingToPublishIsSuccess) {
  EXPECT_EQ(PublishOverrides(nullptr, 0), EFI_SUCCESS);
  Merge(kEmptySetup);
  EXPECT_EQ(PublishOverrides(list_, count_), EFI_SUCCESS);
  EXPECT_FALSE(PublishedSetup());
}

TEST_F(OverridePublish, AFailedAllocationEndsPublicationAndLeavesTheRestAsTheyWere) {
  board_test::BoardMachine machine;
  machine.pcds = {{kPcdPchSetupOverrides, sim::PcdType::Uint64, 0x1234, {}},
                  {kPcdPchSetupOverrideCount, sim::PcdType::Uint64, 7, {}}};
  Boot(machine);
  Merge(kPublished);
  Machine().Pool().FailNth(2);  // SaSetup's array
  EXPECT_EQ(PublishOverrides(list_, count_), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PublishedSetup(), RecordsOf(kPublished.Entries[0]));
  EXPECT_FALSE(PcdSet(kPcdSaSetupOverrides));
  EXPECT_EQ(Pcd(kPcdPchSetupOverrides), 0x1234u);
  EXPECT_EQ(Pcd(kPcdPchSetupOverrideCount), 7u);
  FreeOverrideList(&list_, &count_);
  FreeImageBlocks();
}

}  // namespace
