#include "tools/dxesim/run_command.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "sim/core/boot_runner.h"
#include "sim/machine/default_scenario.h"

namespace dxesim {
namespace {

constexpr int kExitHalted = 3;
constexpr int kExitBootLimit = 4;
constexpr int kExitError = 1;

void PrintLog(const sim::BootLog& log) {
  int boot = -1;
  for (const auto& entry : log.Entries()) {
    if (entry.boot != boot) {
      boot = entry.boot;
      std::printf("== boot %d ==\n", boot);
    }
    std::printf("[%s] %s\n", entry.category.c_str(), entry.text.c_str());
  }
}

std::string Boots(int n) { return std::to_string(n) + (n == 1 ? " boot" : " boots"); }

int Run(const std::string& stateDir) {
  const sim::Machine machine = sim::LoadDefaultScenario().machine;
  sim::RunOptions options;
  if (!stateDir.empty()) options.stateDir = stateDir;
  sim::RunResult result;
  try {
    result = sim::RunMachine(machine, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxesim run: %s\n", e.what());
    return kExitError;
  }
  PrintLog(result.log);
  switch (result.outcome) {
    case sim::RunOutcome::Completed:
      std::printf("dxesim: run completed after %s\n", Boots(result.boots).c_str());
      return 0;
    case sim::RunOutcome::Halted:
      std::printf("dxesim: the platform halted in boot %d\n", result.boots - 1);
      return kExitHalted;
    case sim::RunOutcome::BootLimit:
      std::printf("dxesim: boot limit reached: every one of %s reset\n", Boots(result.boots).c_str());
      return kExitBootLimit;
  }
  return kExitError;
}

}  // namespace

void AddRunCommand(CLI::App& app, int& exitCode) {
  CLI::App* run = app.add_subcommand("run", "Boot the embedded default platform and print the log of the boot");
  auto stateDir = std::make_shared<std::string>();
  run->add_option("--state", *stateDir,
                  "Directory that keeps the non-volatile variables across runs (created when missing)")
      ->type_name("DIR");
  run->footer(
      "Exit status: 0 when the last boot ended normally, 3 when the platform halted,\n"
      "4 when the boot limit was reached, 1 for an error.");
  run->callback([stateDir, &exitCode] { exitCode = Run(*stateDir); });
}

}  // namespace dxesim
