// Which build of the project's drivers a command runs: the host build built into dxesim (each
// driver a shared object wrapped in a PE image, run natively) or the target build (the UEFI
// images `make efi` makes, run under the CPU emulator), also built into dxesim. The option is
// `--images host|target`.
#pragma once
#include <CLI/CLI.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "sim/emulator/target_image_engine.h"
#include "sim/machine/embedded_images.h"

namespace dxesim {

enum class DriverImageSource {
  Host,    // the host build, for the simulator
  Target,  // the target build, for the firmware
};

// Option values by source, in the enumeration's order.
inline constexpr std::string_view kDriverImageSourceNames[] = {"host", "target"};

// The images of that build built into dxesim, by driver name.
std::span<const sim::EmbeddedImage> EmbeddedDrivers(DriverImageSource source);

// How a boot runs the project's target images, whichever build its named drivers come from (a
// driver given by path runs in the engine its file needs): the map files built into dxesim,
// then those beside the target build's images (<directory of the executable>/../target).
sim::TargetImageOptions TargetImageRunOptions();

// Adds `--images host|target` to `command`, setting `source`.
CLI::Option* AddImagesOption(CLI::App& command, DriverImageSource& source, const std::string& help);

}  // namespace dxesim
