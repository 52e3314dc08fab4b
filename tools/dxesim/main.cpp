// dxesim: boots UEFI DXE drivers on a simulated platform.
#include <CLI/CLI.hpp>

#include "tools/dxesim/board_command.h"
#include "tools/dxesim/capsule_command.h"
#include "tools/dxesim/devpath_command.h"
#include "tools/dxesim/digest_command.h"
#include "tools/dxesim/exit_status.h"
#include "tools/dxesim/run_command.h"
#include "tools/dxesim/verify_command.h"

int main(int argc, char** argv) {
  CLI::App app{"Boots UEFI DXE drivers on a simulated platform.", "dxesim"};
  app.require_subcommand(1);
  app.footer("Every command exits with 2 for bad usage; each command's --help lists its other exit statuses.");
  int exitCode = 0;
  dxesim::AddRunCommand(app, exitCode);
  dxesim::AddDevpathCommand(app, exitCode);
  dxesim::AddBoardCommand(app, exitCode);
  dxesim::AddDigestCommand(app, exitCode);
  dxesim::AddVerifyCommand(app, exitCode);
  dxesim::AddCapsuleCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help prints and succeeds; a usage error prints CLI11's message and exits 2, as grep
    // and diff do, apart from the statuses commands give as verdicts.
    return app.exit(e) == 0 ? dxesim::exit_status::kOk : dxesim::exit_status::kUsage;
  }
  return exitCode;
}
