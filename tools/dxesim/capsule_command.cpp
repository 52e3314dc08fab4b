/*
 * Gathers the capsule subcommands under one parent command; each registers its own options and
 * reports its result through the shared exit code.
 */
#include "tools/dxesim/capsule_command.h"

#include "tools/dxesim/capsule_build.h"
#include "tools/dxesim/capsule_inspect.h"
#include "tools/dxesim/capsule_report.h"
#include "tools/dxesim/capsule_stage_command.h"

namespace dxesim {

void AddCapsuleCommand(CLI::App& app, int& exitCode) {
  CLI::App* capsule = app.add_subcommand("capsule", "Inspect, build, stage and report on UEFI capsules");
  // A bare `capsule` is thus a usage error, as is naming two subcommands.
  capsule->require_subcommand(1);
  AddCapsuleInspectCommand(*capsule, exitCode);
  AddCapsuleBuildCommand(*capsule, exitCode);
  AddCapsuleReportCommand(*capsule, exitCode);
  AddCapsuleStageCommand(*capsule, exitCode);
  // Further capsule commands register here.
}

}  // namespace dxesim
