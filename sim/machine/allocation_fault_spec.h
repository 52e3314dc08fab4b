// Allocations of a simulated machine that fail on purpose: the pool's fault injector, armed
// afresh at the start of every boot.
#pragma once
#include <limits>
#include <string>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// Fails every allocation request that matches: charged to the image of that name (empty: any
// owner) and of a size, in bytes, within [minSize, maxSize].
struct AllocationFaultRule {
  std::string image;
  UINTN minSize = 0;
  UINTN maxSize = std::numeric_limits<UINTN>::max();
  bool operator==(const AllocationFaultRule&) const = default;
};

struct AllocationFaultSpec {
  UINT64 failNth = 0;  // fail the Nth allocation request of each boot (1 = the first); 0: none
  std::vector<AllocationFaultRule> rules;
  bool operator==(const AllocationFaultSpec&) const = default;
};

}  // namespace sim
