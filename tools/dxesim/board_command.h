// `dxesim board --board-type N --board-id N [--pch-device-id X] [--pch-revision-id X]
// [--cpuid-eax X] [--dev20fn3] [--json]`: boots the board driver built into dxesim on a board
// of that type and identifier with that silicon (board_machine.h), completes PCI enumeration and
// prints what the driver published (board_report.h): per variable its override records in
// published order, the board records, every PCD token it set and the bytes it changed in
// SetupVolatileData and Setup. N is decimal (or hex with 0x); X is hex, with or without 0x.
// Exit status: 0 when it printed, 1 when the driver is not built in or the boot could not run to
// its end, 2 for bad usage.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddBoardCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
