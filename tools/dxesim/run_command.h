// `dxesim run [SCENARIO] [--state DIR] [--json] [--timeout SECONDS] [--images host|target]`:
// boots the machine a scenario file describes (docs/scenario.md), or the embedded default
// platform, each boot in a process the run supervises, and prints the log as it is made, then
// one line on how the run ended; with --json, the whole run as one JSON document instead
// (docs/report.md). A driver the scenario names comes from the build --images says; the
// project's target images (named, or given by path) run under the CPU emulator. Exit status
// (exit_status.h): 0 when the last boot completed or the platform powered off, 3 when it
// halted, 4 when the boot limit was reached, 5 when a driver crashed, 6 when a boot hung, 1 for
// an error (the state directory among them), 2 for bad usage or a scenario that cannot be used.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "sim/core/supervised_run.h"
#include "sim/machine/machine.h"
#include "sim/scenario/scenario_loader.h"
#include "tools/dxesim/driver_image_source.h"

namespace dxesim {

struct RunCommandOptions {
  std::optional<std::filesystem::path> stateDir;
  double timeoutSeconds = sim::kDefaultBootTimeoutSeconds;
  bool json = false;  // the run as one JSON document in place of the log
  DriverImageSource images = DriverImageSource::Host;  // the build the scenario's driver names take
};

// Runs `machine` as `dxesim run` does: the log and the closing line (or the JSON document) on
// `out`; the scenario's `warnings`, then any error, on `err`. Returns the exit status.
int RunAndReport(sim::Machine machine, const RunCommandOptions& options, std::FILE* out, std::FILE* err,
                 std::span<const std::string> warnings = {});

// Where a scenario's driver names find their images: the images of that build built into the
// program, then <name>.efi in the build's folder beside it (<directory of the executable>/../drivers
// for the host build, ../target for the target build). A name found in neither is an error naming it.
sim::ScenarioEnvironment BuildDriversEnvironment(DriverImageSource source = DriverImageSource::Host);

// Loads `scenario` (the embedded default when there is none) and runs it as RunAndReport does.
// A scenario that cannot be used (bad, missing or unreadable) gets the loader's message on
// `err` and exit status 2, and nothing runs.
int RunScenario(const std::optional<std::filesystem::path>& scenario, const RunCommandOptions& options, std::FILE* out,
                std::FILE* err);

void AddRunCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
