// dxesim: boots UEFI DXE drivers on a simulated platform.
#include <CLI/CLI.hpp>

#include "tools/dxesim/devpath_command.h"
#include "tools/dxesim/run_command.h"

int main(int argc, char** argv) {
  CLI::App app{"Boots UEFI DXE drivers on a simulated platform.", "dxesim"};
  app.require_subcommand(1);
  int exitCode = 0;
  dxesim::AddRunCommand(app, exitCode);
  dxesim::AddDevpathCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help prints and succeeds; a usage error is an error (status 1) with CLI11's message.
    return app.exit(e) == 0 ? 0 : 1;
  }
  return exitCode;
}
