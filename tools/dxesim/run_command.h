// `dxesim run [--state DIR]`: boots the embedded default platform and prints the log of the run.
// Exit status: 0 when the last boot ended normally, 3 when the platform halted, 4 when the boot
// limit was reached, 1 for an error.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddRunCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
