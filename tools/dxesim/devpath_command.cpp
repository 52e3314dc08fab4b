/*
 * Turns each hex argument into one line of device-path text on stdout. An argument goes through
 * ParseHexBytes, DevicePathProblem and the firmware's IsValid, in that order, before Text converts
 * it; the first step that fails is reported on stderr and the loop goes on with the next argument.
 * One FirmwareDevicePathText serves all arguments of a run.
 */
#include "tools/dxesim/devpath_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/dxesim/devpath_escape.h"
#include "tools/dxesim/devpath_input.h"
#include "tools/dxesim/devpath_text.h"

namespace dxesim {
namespace {

struct DevpathOptions {
  bool displayOnly = false;
  bool noShortcuts = false;
  std::vector<std::string> paths;
};

int Devpath(const DevpathOptions& options) {
  FirmwareDevicePathText firmware;
  int status = 0;
  for (size_t i = 0; i < options.paths.size(); ++i) {
    const std::string& argument = options.paths[i];
    // Reports and sets the status but does not leave the loop body, so each call is followed by
    // `continue`. The status is never set back to 0, so one bad argument decides the exit status.
    auto fail = [&](const std::string& what) {
      std::fprintf(stderr, "dxesim devpath: argument %zu \"%s\": %s\n", i + 1, EscapeArgument(argument).c_str(),
                   what.c_str());
      status = 1;
    };
    HexBytes hex = ParseHexBytes(argument);
    if (!hex.error.empty()) {
      fail("invalid hex: " + hex.error);
      continue;
    }
    // Has to come before IsValid, which hands the firmware a bare pointer without a length: the
    // node lengths must already be known to stay inside the bytes.
    std::string problem = DevicePathProblem(hex.bytes);
    if (!problem.empty()) {
      fail("not a valid device path: " + problem);
      continue;
    }
    if (!firmware.IsValid(hex.bytes)) {
      fail("not a valid device path");
      continue;
    }
    std::optional<std::u16string> text = firmware.Text(hex.bytes, options.displayOnly, !options.noShortcuts);
    if (!text) {
      fail("the conversion ran out of pool memory");
      continue;
    }
    std::printf("%s\n", EscapeDevicePathText(*text).c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

void AddDevpathCommand(CLI::App& app, int& exitCode) {
  CLI::App* devpath = app.add_subcommand("devpath", "Print the text of device paths given as hex bytes");
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The callback's copy of the shared pointer keeps them alive; exitCode is held by
  // reference and must outlive the parse too.
  auto options = std::make_shared<DevpathOptions>();
  devpath->add_flag("--display-only", options->displayOnly, "Use the shorter display forms of the node texts");
  devpath->add_flag("--no-shortcuts", options->noShortcuts,
                    "Print well-known vendor nodes (terminals, UART flow control, SAS) in the vendor form");
  devpath->add_option("HEX", options->paths,
                      "A device path as hex bytes, end-of-path node included (7F FF 04 00); spaces, ':' and '-' "
                      "may separate bytes")
      ->required();
  devpath->footer(
      "Characters that are not printable are shown escaped, so that each path stays on one line and "
      "its text cannot drive the terminal: \\\\ for a backslash; \\n, \\r, \\t; \\xHH for other "
      "controls and non-printable characters up to U+00FF; \\uHHHH above it (line and paragraph "
      "separators, invisible and text-direction format characters, noncharacters, unpaired "
      "surrogates); \\UHHHHHHHH beyond U+FFFF. The same goes for an argument echoed in an error.\n"
      "Exit status: 0 when every argument was converted, 1 when any was not.");
  devpath->callback([options, &exitCode] { exitCode = Devpath(*options); });
}

}  // namespace dxesim
