// `dxesim run [--state DIR] [--timeout SECONDS]`: boots the embedded default platform, each
// boot in a process the run supervises, and prints the log as it is made, then one line on how
// the run ended. Exit status (exit_status.h): 0 when the last boot completed or the platform
// powered off, 3 when it halted, 4 when the boot limit was reached, 5 when a driver crashed,
// 6 when a boot hung, 1 for an error (the state directory among them), 2 for bad usage.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "sim/core/supervised_run.h"
#include "sim/machine/machine.h"

namespace dxesim {

struct RunCommandOptions {
  std::optional<std::filesystem::path> stateDir;
  double timeoutSeconds = sim::kDefaultBootTimeoutSeconds;
};

// Runs `machine` as `dxesim run` does: the log and the closing line on `out`, an error on `err`.
// Returns the exit status.
int RunAndReport(const sim::Machine& machine, const RunCommandOptions& options, std::FILE* out, std::FILE* err);

void AddRunCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
