// The boards' constant override tables: each entry names its variable as the consumer knows it,
// holds the number of records it is written with, and every record is a 1-, 2- or 4-byte write
// inside the variable with a key of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board_config/boards/board.h"
#include "tests/board_config/board_fixture.h"
#include "uefi/guids.h"

namespace {

using board_test::RecordsOf;

// Names, GUIDs and sizes are written out here and not taken from the SetupVariableInfo constants
// the tables are built with, so a mistake in those constants can't hide itself.
struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT64 size;
};
const Variable kSetup = {u"Setup", SetupVariableGuid, 2996};
const Variable kSaSetup = {u"SaSetup", SaSetupVariableGuid, 1063};
const Variable kCpuSetup = {u"CpuSetup", CpuSetupVariableGuid, 555};
const Variable kPchSetup = {u"PchSetup", PchSetupVariableGuid, 1734};
const Variable kMeSetup = {u"MeSetup", MeSetupVariableGuid, 49};

// The entries point at the Variable constants above, so these must stay at namespace scope and be
// defined before the table of cases.
struct TableCase {
  const char* name;
  const SetupOverrideTable* table;
  std::vector<std::pair<const Variable*, UINT64>> entries;  // variable, record count, in table order
};

// Entry order is part of the expectation: SaSetup is second in Type2Id5 but last in Type2Id12. A
// count of 0 stands for an entry that names its variable without records, which is not the same as
// leaving the entry out.
const TableCase kTables[] = {
    {"Type3Base", &kType3Base, {{&kSetup, 47}, {&kSaSetup, 9}, {&kPchSetup, 18}, {&kMeSetup, 0}}},
    {"Type3PchEarly", &kType3PchEarly, {{&kPchSetup, 3}}},
    {"Type1Id1", &kType1Id1, {{&kSetup, 6}, {&kSaSetup, 7}, {&kCpuSetup, 0}, {&kPchSetup, 12}, {&kMeSetup, 0}}},
    {"Type1Id3", &kType1Id3, {{&kSetup, 6}, {&kSaSetup, 6}, {&kCpuSetup, 0}, {&kPchSetup, 12}, {&kMeSetup, 0}}},
    {"Type1Id4", &kType1Id4, {{&kSetup, 6}, {&kSaSetup, 8}, {&kCpuSetup, 2}, {&kPchSetup, 12}, {&kMeSetup, 0}}},
    {"Type1Id15", &kType1Id15, {{&kSetup, 17}, {&kSaSetup, 7}, {&kCpuSetup, 1}, {&kPchSetup, 32}, {&kMeSetup, 0}}},
    {"Type1Id16", &kType1Id16, {{&kSetup, 6}, {&kSaSetup, 7}, {&kCpuSetup, 0}, {&kPchSetup, 12}, {&kMeSetup, 0}}},
    {"Type1PchF0", &kType1PchF0, {{&kPchSetup, 24}, {&kMeSetup, 0}}},
    {"Type1PchBelow10", &kType1PchBelow10, {{&kPchSetup, 12}}},
    {"Type1PchBelow20", &kType1PchBelow20, {{&kPchSetup, 3}}},
    {"Type1CpuStep0", &kType1CpuStep0, {{&kSaSetup, 3}}},
    {"Type1CpuStep0Other", &kType1CpuStep0Other, {{&kSaSetup, 1}}},
    {"Type1Dev20Fn3", &kType1Dev20Fn3, {{&kPchSetup, 4}}},
    {"Type2Id5", &kType2Id5, {{&kSetup, 8}, {&kSaSetup, 6}, {&kPchSetup, 12}, {&kMeSetup, 0}}},
    {"Type2Id12", &kType2Id12, {{&kSetup, 8}, {&kPchSetup, 12}, {&kMeSetup, 0}, {&kSaSetup, 8}}},
    {"Type2PchF0", &kType2PchF0, {{&kPchSetup, 24}, {&kMeSetup, 0}}},
    {"Type2PchBelow10", &kType2PchBelow10, {{&kPchSetup, 12}}},
    {"Type2CpuStep0", &kType2CpuStep0, {{&kSaSetup, 4}}},
    {"Type2Dev20Fn3", &kType2Dev20Fn3, {{&kPchSetup, 4}}},
};

class OverrideTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(OverrideTables, EntriesHoldTheirRecordCountsInsideTheirVariables) {
  const TableCase& c = GetParam();
  // This has to stop the test on a mismatch, because the loop below indexes the table by the
  // expected number of entries.
  ASSERT_EQ(c.table->Count, c.entries.size());
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const SetupOverrideEntry& entry = c.table->Entries[i];
    const Variable& variable = *c.entries[i].first;
    SCOPED_TRACE(std::string(variable.name.begin(), variable.name.end()));
    EXPECT_EQ(std::u16string(entry.Name), variable.name);
    EXPECT_TRUE(GuidEquals(*entry.Guid, variable.guid));
    EXPECT_EQ(entry.Size, variable.size);
    // The count is that of single records after runs are expanded, not of the runs as written: a
    // run over offsets 715 to 718 counts as four.
    EXPECT_EQ(entry.Count, c.entries[i].second);
    // Null records and a zero count must go together, so that code may test either one to
    // recognise an entry without records.
    EXPECT_EQ(entry.Records == nullptr, entry.Count == 0);

    std::set<std::pair<UINT64, UINT64>> keys;
    for (const SetupOverrideRecord& record : RecordsOf(entry)) {
      EXPECT_TRUE(record.Width == 1 || record.Width == 2 || record.Width == 4) << record.Offset;
      // The last byte written must lie inside the variable. In Setup with its 2996 bytes, a 4-byte
      // record may start at 2992 but not at 2993.
      EXPECT_LE(record.Offset + record.Width, variable.size) << record.Offset;
      // The value must fit its width, so a 1-byte record holds at most 255. The shift is done in
      // 64 bits because a width of 4 shifts by 32.
      EXPECT_LT(record.Value, UINT64{1} << (8 * record.Width)) << record.Offset;
      // The insertion reports false when the pair is already in the set. Width is part of the key,
      // as it is when tables are merged, so a 1-byte and a 2-byte record at the same offset don't
      // count as a repeat.
      EXPECT_TRUE(keys.insert({record.Width, record.Offset}).second) << "key repeated: " << record.Offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, OverrideTables, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// The tables written as another's with some entries replaced keep the other's entries.
TEST(OverrideTables, VariantsShareTheEntriesTheyDoNotReplace) {
  auto records = [](const SetupOverrideTable& table, size_t entry) { return RecordsOf(table.Entries[entry]); };
  // SaSetup at index 1 is left out because it is the entry these variants replace; Type1Id3, for
  // one, has six records there against seven in Type1Id1.
  for (const SetupOverrideTable* variant : {&kType1Id3, &kType1Id4, &kType1Id16}) {
    EXPECT_EQ(records(*variant, 0), records(kType1Id1, 0));  // Setup
    EXPECT_EQ(records(*variant, 3), records(kType1Id1, 3));  // PchSetup
  }
  // Type1Id4 isn't compared here, since it brings two CpuSetup records of its own where Type1Id1
  // has none.
  EXPECT_EQ(records(kType1Id3, 2), records(kType1Id1, 2));  // CpuSetup
  EXPECT_EQ(records(kType1Id16, 2), records(kType1Id1, 2));
  EXPECT_EQ(records(kType2Id12, 0), records(kType2Id5, 0));  // Setup
  // The indexes differ because Type2Id12 has SaSetup at the end, which moves PchSetup from
  // position 2 to position 1.
  EXPECT_EQ(records(kType2Id12, 1), records(kType2Id5, 2));  // PchSetup
}

// A run of bytes is expanded in order, and 2- and 4-byte records keep their width.
TEST(OverrideTables, RunsExpandInOrderAndWidthsStay) {
  // This is the table before any merge, so offset 381 still holds 5; the silicon tables merged
  // later may replace it with another value.
  board_test::Records sa = RecordsOf(kType1Id4.Entries[1]);
  board_test::Records expected = {{1, 255, 0}, {1, 704, 0}, {1, 715, 0},  {1, 716, 0},
                                  {1, 717, 0}, {1, 718, 0}, {4, 1041, 0}, {1, 381, 5}};
  EXPECT_EQ(sa, expected);
  board_test::Records sa12 = RecordsOf(kType2Id12.Entries[3]);
  // The records are indexed up to 7 below, so a shorter list has to end the test here.
  ASSERT_EQ(sa12.size(), 8u);
  // The value 255 would fit in one byte, yet the record stays a single 4-byte write and also
  // clears the three bytes above it. The value 4200 needs the 2-byte width.
  EXPECT_EQ(sa12[5], (SetupOverrideRecord{4, 1041, 255}));
  EXPECT_EQ(sa12[7], (SetupOverrideRecord{2, 313, 4200}));
}

}  // namespace
