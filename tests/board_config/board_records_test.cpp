// Board record lists: the append's limits and eligibility, and what each board type publishes.
#include <gtest/gtest.h>

#include <vector>

#include "board_config/board_records.h"
#include "board_config/boards/board.h"
#include "board_config/pcd_tokens.h"
#include "tests/board_config/board_fixture.h"
#include "uefi/status.h"

namespace {

using board_test::BoardMachine;
using board_test::BoardTest;

// The first field decides what the append does with a record: 0 is copied, 1 is passed over. The
// payloads of the three constants differ, so a comparison shows which record ended up in a slot.
constexpr BoardListRecord kTaken = {0, {0xA, 0xB, 0xC, 0xD}};
constexpr BoardListRecord kSkipped = {1, {0xE, 0xE, 0xE, 0xE}};
constexpr BoardListRecord kHeld = {0, {0x55, 0, 0, 0}};

struct AppendCase {
  const char* name;
  UINT32 held;                          // records already in the list
  std::vector<BoardListRecord> source;  // empty: a null source
  UINTN size;                           // bytes passed
  EFI_STATUS status;
  std::vector<BoardListRecord> appended;  // what follows the held records afterwards
};

class AppendBoardRecordsCase : public ::testing::TestWithParam<AppendCase> {};

// Each case fills the list with held copies of kHeld, appends once, and checks the status, the new
// count, the untouched held records and the records that follow them.
TEST_P(AppendBoardRecordsCase, CopiesEligibleRecordsWithinTheLimit) {
  const AppendCase& c = GetParam();
  BoardRecordList list = {};
  for (UINT32 i = 0; i < c.held; ++i) list.Records[list.Count++] = kHeld;
  BoardRecordList before = list;
  // The size is passed apart from the source, so a case can give a byte count that doesn't match
  // its vector, such as a null source with room for one record.
  EXPECT_EQ(AppendBoardRecords(&list, c.source.empty() ? nullptr : c.source.data(), c.size), c.status);
  ASSERT_EQ(list.Count, c.held + c.appended.size());
  for (UINT32 i = 0; i < c.held; ++i) EXPECT_EQ(list.Records[i], before.Records[i]);
  for (size_t i = 0; i < c.appended.size(); ++i) EXPECT_EQ(list.Records[c.held + i], c.appended[i]);
  // A refused append must not write part of its input. The slots after the held ones are compared
  // with the snapshot taken before the call, where they are still zero.
  if (EFI_ERROR(c.status)) {
    for (UINT32 i = c.held; i < kBoardRecordListCapacity; ++i) EXPECT_EQ(list.Records[i], before.Records[i]);
  }
}

constexpr UINTN kRecord = sizeof(BoardListRecord);

// The limit is eight slots. Five held plus three makes 8 and fits, while six held plus three makes
// 9 and is refused, even when only one of the three would be copied. The byte size is divided down
// to whole records, so kRecord - 1 bytes give zero records and succeed without change.
INSTANTIATE_TEST_SUITE_P(
    Limits, AppendBoardRecordsCase,
    ::testing::Values(
        AppendCase{"EligibleInOrder", 0, {kTaken, kSkipped, kTaken}, 3 * kRecord, EFI_SUCCESS, {kTaken, kTaken}},
        AppendCase{
            "FillsTheLastSlots", 5, {kTaken, kTaken, kTaken}, 3 * kRecord, EFI_SUCCESS, {kTaken, kTaken, kTaken}},
        AppendCase{"SixHeldThreeMoreIsTooMany", 6, {kTaken, kTaken, kTaken}, 3 * kRecord, EFI_INVALID_PARAMETER, {}},
        // Ineligible records count against the limit too.
        AppendCase{"IneligibleCountToo", 6, {kSkipped, kTaken, kSkipped}, 3 * kRecord, EFI_INVALID_PARAMETER, {}},
        AppendCase{"FullList", 8, {kTaken}, kRecord, EFI_INVALID_PARAMETER, {}},
        AppendCase{"NullSource", 0, {}, kRecord, EFI_INVALID_PARAMETER, {}},
        AppendCase{"SizeZero", 0, {kTaken}, 0, EFI_INVALID_PARAMETER, {}},
        // A partial record at the end is no record.
        AppendCase{"PartialRecordIgnored", 0, {kTaken, kTaken}, kRecord + 10, EFI_SUCCESS, {kTaken}},
        AppendCase{"LessThanARecord", 7, {kTaken}, kRecord - 1, EFI_SUCCESS, {}}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

TEST(AppendBoardRecords, RefusesANullList) {
  EXPECT_EQ(AppendBoardRecords(nullptr, &kTaken, kRecord), EFI_INVALID_PARAMETER);
}

TEST_F(BoardTest, EachBoardTypePublishesItsRecordsFromItsOwnStorage) {
  const std::vector<BoardListRecord> all(kBoardRecords, kBoardRecords + kBoardRecordCount);
  std::vector<UINT64> storage;
  for (UINTN type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    BoardMachine machine;
    machine.boardType = type;
    Run(machine);
    CompletePciEnumeration();
    auto published = PublishedBoardRecords();
    ASSERT_TRUE(published);
    // Type 1 publishes only the first two records of the shared constant array; types 2 and 3
    // publish the first three.
    std::vector<BoardListRecord> expected(all.begin(), all.begin() + (type == 1 ? 2 : 3));
    EXPECT_EQ(*published, expected);
    storage.push_back(Pcd(kPcdBoardRecords));
  }
  // The published PCD value is the address of the array, so different values show that no two
  // board types publish from the same storage.
  EXPECT_NE(storage[0], storage[1]);
  EXPECT_NE(storage[1], storage[2]);
  EXPECT_NE(storage[0], storage[2]);
  // The loop compares against kBoardRecords itself and would still pass if that table changed, so
  // its contents are pinned here as literals.
  EXPECT_EQ(kBoardRecords[0], (BoardListRecord{0, {0x00000001, 0, 0, 0}}));
  EXPECT_EQ(kBoardRecords[1], (BoardListRecord{0, {0x00000101, 0, 0, 0}}));
  EXPECT_EQ(kBoardRecords[2], (BoardListRecord{0, {0x00010201, 0, 0, 0}}));
}

}  // namespace
