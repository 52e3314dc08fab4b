// `dxesim digest`: the Authenticode digest of images, computed by the image-security driver's
// own digest code.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

// Adds the command; its callback sets exitCode.
void AddDigestCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
