// `dxesim devpath [--display-only] [--no-shortcuts] HEX...`: the text of each device path given
// as hex bytes, one line per argument, as the image-security driver names images (display-only
// off, shortcuts on) unless the flags say otherwise. Characters that are not printable are
// shown escaped (devpath_escape.h). An argument that is not hex or not a well-formed device
// path gets an error naming it on stderr; the others are still printed, and the exit status
// is then 1.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddDevpathCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
