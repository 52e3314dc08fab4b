// How a boot runs its target images (UEFI images without host code) under the CPU emulator.
#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

namespace sim {

struct TargetImageOptions {
  // Where "<image name>.map" is looked for, to name faults by function.
  std::vector<std::filesystem::path> mapDirectories;
  // Guest-visible memory reserved for the boot (Arena::kDefaultSize).
  size_t arenaBytes = size_t{1} << 30;
  bool operator==(const TargetImageOptions&) const = default;
};

}  // namespace sim
