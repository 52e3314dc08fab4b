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
using board_test::ExpectedMerge;
using board_test::ExpectedRecords;
using board_test::MergedList;
using board_test::Records;
using board_test::SelectionCase;

class BoardOverrides : public BoardTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(BoardOverrides, MergesTheSelectedTablesInOrderAndPublishesVariablesWithRecords) {
  Run(board_test::SelectionMachine(GetParam()));
  CompletePciEnumeration();

  const MergedList expected = ExpectedMerge(GetParam());
  EXPECT_EQ(PublishedSetup(), ExpectedRecords(expected, u"Setup"));
  EXPECT_EQ(PublishedSaSetup(), ExpectedRecords(expected, u"SaSetup"));
  EXPECT_EQ(PublishedCpuSetup(), ExpectedRecords(expected, u"CpuSetup"));
  EXPECT_EQ(PublishedPchSetup(), ExpectedRecords(expected, u"PchSetup"));
  EXPECT_EQ(PublishedMeSetup(), std::nullopt);  // no table gives MeSetup records
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardOverrides, ::testing::ValuesIn(board_test::kSelectionCases),
                         board_test::CaseName<SelectionCase>);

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
