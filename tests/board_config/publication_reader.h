// What the board driver published, read back through its PCD tokens: each variable's record
// array (a live boot-services pool block of exactly its records) and the board records.
#pragma once
#include <optional>
#include <vector>

#include "board_config/board_records.h"
#include "board_config/pcd_tokens.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/services/pool.h"
#include "tests/board_config/board_expectations.h"

namespace board_test {

// A variable and its pointer and count tokens, in the order the driver publishes them.
struct OverridePair {
  const char16_t* variable;
  UINTN records;
  UINTN count;
};
inline constexpr OverridePair kOverridePairs[] = {
    {u"Setup", kPcdSetupOverrides, kPcdSetupOverrideCount},
    {u"SaSetup", kPcdSaSetupOverrides, kPcdSaSetupOverrideCount},
    {u"CpuSetup", kPcdCpuSetupOverrides, kPcdCpuSetupOverrideCount},
    {u"PchSetup", kPcdPchSetupOverrides, kPcdPchSetupOverrideCount},
    {u"MeSetup", kPcdMeSetupOverrides, kPcdMeSetupOverrideCount},
};

// The records a pair points at, or none when neither of its tokens was set.
std::optional<Records> ReadPublished(const sim::PcdStore& pcds, const sim::Pool& pool, const OverridePair& pair);
// The board records tokens 459 and 406 point at, or none when they were not set.
std::optional<std::vector<BoardListRecord>> ReadBoardRecords(const sim::PcdStore& pcds);
// Every pair holds what the merge gives its variable, and none is set without records.
void ExpectPublishedAsMerged(const sim::PcdStore& pcds, const sim::Pool& pool, const MergedList& merged);

}  // namespace board_test
