// [allocation-faults]: pool allocations that fail on purpose in every boot.
#include <limits>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

void ReadAllocationFaults(const TableReader& top, AllocationFaultSpec& faults) {
  const std::optional<TableReader> table = top.SubTable("allocation-faults", kAllocationFaultsTable);
  if (!table) return;
  // The largest UINT64 serves as an upper bound that excludes no unsigned value.
  constexpr UINT64 kAny = std::numeric_limits<UINT64>::max();
  // A fail-nth left out is stored as 0, the same as one written as 0.
  faults.failNth = table->Unsigned("fail-nth", kAny).value_or(0);
  for (const TableReader& entry : table->Elements("rule", kAllocationRuleTable)) {
    AllocationFaultRule rule;
    rule.image = entry.String("image").value_or("");
    // A bound left out keeps the rule's default, and the check below compares whatever pair
    // results: 4096 with 512 fails, 512 with 512 passes.
    rule.minSize = entry.Unsigned("min-size", kAny).value_or(rule.minSize);
    rule.maxSize = entry.Unsigned("max-size", kAny).value_or(rule.maxSize);
    if (rule.minSize > rule.maxSize)
      entry.Fail("max-size", "the size range is empty: max-size " + std::to_string(rule.maxSize) +
                                 " is below min-size " + std::to_string(rule.minSize));
    faults.rules.push_back(std::move(rule));
  }
}

}  // namespace sim::scenario
