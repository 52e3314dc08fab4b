// How a boot runs its target images (UEFI images without host code) under the CPU emulator.
#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// A target image built into the program and the text of its map file.
struct BuiltTargetImage {
  std::span<const UINT8> image;
  std::string_view map;
  bool operator==(const BuiltTargetImage& other) const {
    return image.data() == other.image.data() && image.size() == other.image.size() && map == other.map;
  }
};

struct TargetImageOptions {
  // Where "<image name>.map" is looked for, to name faults by function.
  std::vector<std::filesystem::path> mapDirectories;
  // Guest-visible memory reserved for the boot (Arena::kDefaultSize).
  size_t arenaBytes = size_t{1} << 30;
  // An image byte for byte one of these is named by its map, whatever the scenario calls it;
  // looked at before the directories.
  std::vector<BuiltTargetImage> builtImages;
  bool operator==(const TargetImageOptions&) const = default;
};

}  // namespace sim
