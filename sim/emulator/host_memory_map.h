// What the simulator's own process has mapped at an address, read from /proc/self/maps when
// asked: the guest reaches simulator memory it was handed (the system table, the protocol
// interfaces, a file buffer) through the same address, and calls simulator code by jumping to it.
#pragma once
#include <optional>

#include "uefi/base_types.h"

namespace sim {

struct HostMapping {
  UINT64 start = 0;
  UINT64 end = 0;  // exclusive
  bool readable = false;
  bool writable = false;
  bool executable = false;
};

class HostMemoryMap {
 public:
  // The mapping that holds `address`, or nothing. Reads the map afresh: mappings come and go.
  static std::optional<HostMapping> Find(UINT64 address);
};

}  // namespace sim
