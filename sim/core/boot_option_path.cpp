#include "sim/core/boot_option_path.h"

namespace sim {

// The boot has no disks yet, so no partition matches and every path stays as it is.
std::vector<UINT8> ExpandBootOptionPath(Boot& boot, std::span<const UINT8> path) {
  (void)boot;
  return {path.begin(), path.end()};
}

}  // namespace sim
