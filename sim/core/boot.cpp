#include "sim/core/boot.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {
// The simulator runs every boot on one thread; the pointer is per thread so that tests may
// run boots side by side.
thread_local Boot* activeBoot = nullptr;
}  // namespace

Boot& ActiveBoot() {
  if (activeBoot == nullptr) {
    std::fprintf(stderr, "dxesim: a UEFI service was called with no boot active\n");
    std::abort();
  }
  return *activeBoot;
}

bool HasActiveBoot() { return activeBoot != nullptr; }

ActiveBootScope::ActiveBootScope(Boot& boot) : previous_(activeBoot) { activeBoot = &boot; }
ActiveBootScope::~ActiveBootScope() { activeBoot = previous_; }

}  // namespace sim
