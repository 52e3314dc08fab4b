// Which UEFI images without host code the simulator runs: the target builds of this project,
// which carry the ".dxetgt" section (platform/target/target_image_mark.cpp). Any other image
// (a real boot loader or option ROM, a scenario's stand-in) is checked and loaded as data,
// whether or not the boot runs target images: its code was never meant for this machine.
#pragma once
#include <span>
#include <string_view>

#include "sim/image/pe_image.h"

namespace sim {

inline constexpr std::string_view kTargetMarkSectionName = ".dxetgt";

// The image has the section and it begins with "DXE-TARGET\0\0" and version 1.
bool CarriesTargetBuildMark(std::span<const UINT8> file, const PeImage& image);

}  // namespace sim
