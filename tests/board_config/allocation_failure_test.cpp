// Every allocation of a slot-0 run failed in turn: the run never crashes, its other steps still
// happen, nothing is published that the tables do not hold, a failure while publishing leaves
// the variables after it unpublished, and the pool keeps only the published arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board_config/pcd_tokens.h"
#include "sim/core/boot_log.h"
#include "tests/board_config/board_fixture.h"

namespace {

using board_test::BoardMachine;
using board_test::BoardTest;
using board_test::Records;

struct Pair {
  UINTN records;
  UINTN count;
};
const Pair kPairs[] = {{kPcdSetupOverrides, kPcdSetupOverrideCount},
                       {kPcdSaSetupOverrides, kPcdSaSetupOverrideCount},
                       {kPcdCpuSetupOverrides, kPcdCpuSetupOverrideCount},
                       {kPcdPchSetupOverrides, kPcdPchSetupOverrideCount},
                       {kPcdMeSetupOverrides, kPcdMeSetupOverrideCount}};

struct FailureCase {
  const char* name;
  UINTN boardType;
  UINT16 boardId;
  UINT8 pchRevisionId;
  UINT32 cpuidEax;
  bool dev20Fn3;
};

class AllocationFailure : public BoardTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  BoardMachine Machine_() const {
    const FailureCase& c = GetParam();
    BoardMachine machine;
    machine.boardType = c.boardType;
    machine.pcds = {{kPcdBoardId, sim::PcdType::Uint16, c.boardId, {}}};
    machine.pchRevisionId = c.pchRevisionId;
    machine.cpuidEax = c.cpuidEax;
    machine.dev20Fn3 = c.dev20Fn3;
    return machine;
  }

  // The records published per pointer token.
  std::map<UINTN, Records> PublishedNow() {
    std::map<UINTN, Records> out;
    for (const Pair& pair : kPairs) {
      if (auto records = Published(pair.records, pair.count)) out[pair.records] = *records;
    }
    return out;
  }

  // The pointer tokens in the order the run set them.
  std::vector<UINTN> PublicationOrder() {
    std::vector<UINTN> order;
    for (const sim::LogEntry& entry : Machine().Log().Entries(sim::log_category::kPcd)) {
      for (const Pair& pair : kPairs) {
        if (entry.text.rfind("set64 " + std::to_string(pair.records) + " ", 0) == 0) order.push_back(pair.records);
      }
    }
    return order;
  }
};

TEST_P(AllocationFailure, EachFailedAllocationKeepsTheRunWholeAndThePoolToThePublishedArrays) {
  Run(Machine_());
  UINT64 before = Machine().Pool().Checkpoint();
  CompletePciEnumeration();
  const UINT64 requests = Machine().Pool().Checkpoint() - before;
  const std::map<UINTN, Records> full = PublishedNow();
  const std::vector<UINTN> order = PublicationOrder();
  ASSERT_EQ(order.size(), full.size());
  ASSERT_GT(requests, full.size());
  const UINT64 mergeRequests = requests - full.size();  // the last ones are the published arrays

  for (UINT64 nth = 1; nth <= requests; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(requests));
    Run(Machine_());
    Machine().Pool().FailNth(nth);
    CompletePciEnumeration();
    ASSERT_EQ(Machine().Pool().InjectedFailures(), 1u);

    // The other steps ran.
    EXPECT_EQ(Pcd(kPcdFirstNvmeRootPort), 9u);
    EXPECT_TRUE(PublishedBoardRecords().has_value());
    EXPECT_EQ(Variable(u"SetupVolatileData").data.at(0), GetParam().boardType);

    std::map<UINTN, Records> published = PublishedNow();
    std::set<const void*> arrays;
    for (const auto& [token, records] : published) arrays.insert(reinterpret_cast<const void*>(Pcd(token)));
    std::set<const void*> kept;
    for (const sim::Allocation& block : Machine().ImageAllocations()) kept.insert(block.address);
    EXPECT_EQ(kept, arrays) << Machine().Pool().LeakReport();

    if (nth > mergeRequests) {
      // Publishing: the variables before the failed one are out whole, none after it.
      size_t out = nth - mergeRequests - 1;
      ASSERT_EQ(published.size(), out);
      for (size_t i = 0; i < out; ++i) EXPECT_EQ(published.at(order[i]), full.at(order[i]));
      continue;
    }
    // Merging: what is published comes from the tables; nothing is invented.
    for (const auto& [token, records] : published) {
      ASSERT_TRUE(full.count(token)) << "token " << token << " published only after a failure";
      std::set<std::pair<UINT64, UINT64>> keys;
      for (const SetupOverrideRecord& r : full.at(token)) keys.insert({r.Width, r.Offset});
      for (const SetupOverrideRecord& r : records) EXPECT_TRUE(keys.count({r.Width, r.Offset})) << r.Offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, AllocationFailure,
                         ::testing::Values(FailureCase{"Type3", 3, 0, 0x10, 0x806C1, false},
                                           FailureCase{"Type1Id4Step0Dev20", 1, 4, 0x10, 0x806C0, true},
                                           FailureCase{"Type1Id15RevCodeF0", 1, 15, 0x00, 0x806C1, true},
                                           FailureCase{"Type2Id12Step0Dev20", 2, 12, 0x00, 0x806C0, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
