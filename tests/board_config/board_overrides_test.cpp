// Which override tables each board merges for its identifier and silicon, and what it
// publishes; checked against a plain merge of the expected tables in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board_config/boards/board.h"
#include "board_config/pcd_tokens.h"
#include "tests/board_config/board_fixture.h"
#include "uefi/guids.h"

namespace {

using board_test::BoardMachine;
using board_test::BoardTest;
using board_test::ByteRun;
using board_test::Records;
using board_test::RecordsOf;

// The merge as a list of vectors: later tables win by width and offset, new records are appended,
// new variables with records are added, and an empty list takes the first table whole.
struct MergedVariable {
  std::u16string name;
  EFI_GUID guid;
  Records records;
};
using MergedList = std::vector<MergedVariable>;

bool Same(const MergedVariable& variable, const SetupOverrideEntry& entry) {
  return variable.name == entry.Name && GuidEquals(variable.guid, *entry.Guid);
}

void MergeInto(MergedList& list, const SetupOverrideTable& table) {
  std::vector<const SetupOverrideEntry*> entries;
  for (UINTN i = 0; i < table.Count; ++i) entries.push_back(&table.Entries[i]);
  if (list.empty()) {
    for (const auto* e : entries) list.push_back({e->Name, *e->Guid, RecordsOf(*e)});
    return;
  }
  for (MergedVariable& variable : list) {
    for (const auto* e : entries) {
      if (!Same(variable, *e) || e->Count == 0) continue;
      if (variable.records.empty()) {
        variable.records = RecordsOf(*e);
        continue;
      }
      size_t held = variable.records.size();
      for (const SetupOverrideRecord& record : RecordsOf(*e)) {
        bool replaced = false;
        for (size_t h = 0; h < held; ++h) {
          if (variable.records[h].Width == record.Width && variable.records[h].Offset == record.Offset) {
            variable.records[h].Value = record.Value;
            replaced = true;
          }
        }
        if (!replaced) variable.records.push_back(record);
      }
    }
  }
  for (const auto* e : entries) {
    if (e->Count == 0) continue;
    bool listed = false;
    for (const MergedVariable& variable : list) listed = listed || Same(variable, *e);
    if (!listed) list.push_back({e->Name, *e->Guid, RecordsOf(*e)});
  }
}

std::optional<Records> Expected(const MergedList& list, const std::u16string& name) {
  for (const MergedVariable& variable : list) {
    if (variable.name == name && !variable.records.empty()) return variable.records;
  }
  return std::nullopt;
}

struct SelectionCase {
  const char* name;
  UINTN boardType;
  UINT16 boardId;
  UINT16 pchDeviceId;
  UINT8 pchRevisionId;
  UINT32 cpuidEax;
  bool dev20Fn3;
  std::vector<const SetupOverrideTable*> tables;  // merged in this order
};

class BoardOverrides : public BoardTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(BoardOverrides, MergesTheSelectedTablesInOrderAndPublishesVariablesWithRecords) {
  const SelectionCase& c = GetParam();
  BoardMachine machine;
  machine.boardType = c.boardType;
  machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, c.boardId, {}}};
  machine.pchDeviceId = c.pchDeviceId;
  machine.pchRevisionId = c.pchRevisionId;
  machine.cpuidEax = c.cpuidEax;
  machine.dev20Fn3 = c.dev20Fn3;
  Run(machine);
  CompletePciEnumeration();

  MergedList expected;
  for (const SetupOverrideTable* table : c.tables) MergeInto(expected, *table);
  EXPECT_EQ(PublishedSetup(), Expected(expected, u"Setup"));
  EXPECT_EQ(PublishedSaSetup(), Expected(expected, u"SaSetup"));
  EXPECT_EQ(PublishedCpuSetup(), Expected(expected, u"CpuSetup"));
  EXPECT_EQ(PublishedPchSetup(), Expected(expected, u"PchSetup"));
  EXPECT_EQ(PublishedMeSetup(), std::nullopt);  // no table gives MeSetup records
}

constexpr UINT16 kSeries1 = 0x4388;
constexpr UINT16 kSeries2 = 0xA080;
constexpr UINT32 kStep0 = 0x806C0;
constexpr UINT32 kStep1 = 0x806C1;

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardOverrides,
    ::testing::Values(
        // Board type 3: the base always; the early PCH table on series 1 below revision 0x20.
        SelectionCase{"Type3Series1Rev1F", 3, 0, kSeries1, 0x1F, kStep0, true, {&kType3Base, &kType3PchEarly}},
        SelectionCase{"Type3Series1Rev20", 3, 0, kSeries1, 0x20, kStep1, false, {&kType3Base}},
        SelectionCase{"Type3Series2RevCode00", 3, 1, kSeries2, 0x10, kStep0, true, {&kType3Base}},
        SelectionCase{"Type3UnknownPch", 3, 0, 0x1234, 0x00, kStep1, false, {&kType3Base}},
        // Board type 1.
        SelectionCase{
            "Type1Id4Step0Dev20RevCode00",
            1,
            4,
            kSeries2,
            0x10,
            kStep0,
            true,
            {&kType1Id4, &kType1PchBelow10, &kType1PchBelow20, &kType1CpuStep0, &kType1CpuStep0Other, &kType1Dev20Fn3}},
        SelectionCase{"Type1Id2RevCodeF0Dev20", 1, 2, kSeries2, 0x00, kStep1, true, {&kType1PchF0, &kType1Dev20Fn3}},
        SelectionCase{"Type1Id2Step0", 1, 2, kSeries1, 0x00, kStep0, false, {&kType1CpuStep0}},
        SelectionCase{"Type1Id1Step0RevCode11",
                      1,
                      1,
                      kSeries2,
                      0x21,
                      kStep0,
                      false,
                      {&kType1Id1, &kType1PchBelow20, &kType1CpuStep0}},
        SelectionCase{"Type1Id3Series1", 1, 3, kSeries1, 0x00, kStep1, true, {&kType1Id3}},
        SelectionCase{"Type1Id13RevCode21",
                      1,
                      13,
                      kSeries2,
                      0x31,
                      kStep0,
                      false,
                      {&kType1Id3, &kType1CpuStep0, &kType1CpuStep0Other}},
        SelectionCase{"Type1Id15RevCodeF1", 1, 15, kSeries2, 0x01, kStep1, true, {&kType1Id15}},
        SelectionCase{"Type1Id16RevCode01Dev20",
                      1,
                      16,
                      kSeries2,
                      0x11,
                      kStep1,
                      true,
                      {&kType1Id16, &kType1PchBelow10, &kType1PchBelow20}},
        SelectionCase{"Type1Id7Series1", 1, 7, kSeries1, 0x00, kStep1, true, {}},
        // Board type 2.
        SelectionCase{"Type2Id5", 2, 5, kSeries1, 0x00, kStep1, false, {&kType2Id5}},
        SelectionCase{"Type2Id6", 2, 6, kSeries1, 0x00, kStep1, false, {&kType2Id5}},
        SelectionCase{"Type2Id7", 2, 7, kSeries1, 0x00, kStep1, false, {&kType2Id5}},
        SelectionCase{"Type2Id14RevCode00Dev20",
                      2,
                      14,
                      kSeries2,
                      0x10,
                      kStep1,
                      true,
                      {&kType2Id5, &kType2PchBelow10, &kType2Dev20Fn3}},
        SelectionCase{"Type2Id12RevCodeF0Step0Dev20",
                      2,
                      12,
                      kSeries2,
                      0x00,
                      kStep0,
                      true,
                      {&kType2Id12, &kType2PchF0, &kType2CpuStep0, &kType2Dev20Fn3}},
        SelectionCase{"Type2Id4Step0", 2, 4, kSeries2, 0x21, kStep0, false, {&kType2CpuStep0}},
        SelectionCase{"Type2Id1Series1", 2, 1, kSeries1, 0x00, kStep1, true, {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST_F(BoardTest, Type1Id4OnStep0SiliconPublishesTheMergedRecords) {
  BoardMachine machine;
  machine.boardType = 1;
  machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, 4, {}}};
  machine.pchDeviceId = 0xA080;
  machine.pchRevisionId = 0x10;
  machine.cpuidEax = 0x806C0;
  machine.dev20Fn3 = true;
  Run(machine);
  CompletePciEnumeration();

  // 381 takes the later 0, 255 is there once, the step-0 records are appended.
  Records sa = {{1, 255, 0}, {1, 704, 0},  {1, 715, 0}, {1, 716, 0}, {1, 717, 0},
                {1, 718, 0}, {4, 1041, 0}, {1, 381, 0}, {1, 135, 0}, {1, 205, 0}};
  EXPECT_EQ(PublishedSaSetup(), sa);
  // The board's twelve, then 681-692, 1708-1706 and the four of device 20 function 3.
  Records pch = {{1, 149, 1},  {1, 150, 1},  {1, 1576, 0}, {1, 1577, 1}, {1, 1578, 0}, {1, 1585, 0},
                 {1, 1586, 0}, {1, 1601, 0}, {1, 1615, 1}, {1, 1616, 1}, {1, 1617, 1}, {1, 1618, 1}};
  Records run = ByteRun(681, 692, 0);
  pch.insert(pch.end(), run.begin(), run.end());
  pch.insert(pch.end(),
             {{1, 1708, 0}, {1, 1707, 0}, {1, 1706, 0}, {1, 1662, 1}, {1, 1269, 1}, {1, 1273, 1}, {1, 1277, 1}});
  EXPECT_EQ(PublishedPchSetup(), pch);
  EXPECT_EQ(PublishedSetup(),
            (Records{{1, 1800, 0}, {1, 1960, 1}, {1, 1881, 1}, {1, 1288, 1}, {1, 1289, 2}, {1, 1309, 1}}));
  EXPECT_EQ(PublishedCpuSetup(), (Records{{1, 20, 0}, {1, 5, 0}}));
  EXPECT_FALSE(PublishedMeSetup());
  // Only the published arrays stay: the merged list is gone.
  EXPECT_EQ(Machine().ImageAllocations().size(), 4u);
}

// A board whose tables select nothing leaves every pair untouched.
TEST_F(BoardTest, NothingSelectedPublishesNoPair) {
  BoardMachine machine;
  machine.boardType = 2;
  machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, 99, {}}};
  machine.pchDeviceId = 0x4388;
  Run(machine);
  CompletePciEnumeration();
  for (UINTN token : {kPcdSetupOverrides, kPcdSetupOverrideCount, kPcdSaSetupOverrides, kPcdSaSetupOverrideCount,
                      kPcdCpuSetupOverrides, kPcdCpuSetupOverrideCount, kPcdPchSetupOverrides,
                      kPcdPchSetupOverrideCount, kPcdMeSetupOverrides, kPcdMeSetupOverrideCount}) {
    EXPECT_FALSE(PcdSet(token)) << token;
  }
  EXPECT_TRUE(Machine().ImageAllocations().empty());
}

}  // namespace
