// The build's own `dxesim capsule build`: the same command, for the files the default scenario
// carries, which are built into dxesim and so must be made before it.
#include <CLI/CLI.hpp>

#include "tools/dxesim/capsule_build.h"
#include "tools/dxesim/exit_status.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes a UEFI FMP capsule, as `dxesim capsule build` does.", "dxe-capsule-build"};
  CLI::App* capsule = app.add_subcommand("capsule", "UEFI capsules");
  capsule->require_subcommand(1);
  int exitCode = 0;
  dxesim::AddCapsuleBuildCommand(*capsule, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? dxesim::exit_status::kOk : dxesim::exit_status::kUsage;
  }
  return exitCode;
}
