// `dxesim capsule report --state DIR [--json]`: the capsule driver's reports as a state
// directory keeps them: every Capsule#### variable under the capsule report GUID (the time it
// was made, the payload's status by name, payload and image index, image type, capsule file
// name and target device), and the CapsuleMax and CapsuleLast counters. The directory is only
// read, without its run lock, so a report can be made while a run holds it. A variable that is
// not a whole report record is shown with what is wrong with it.
//
// Exit status: 0 shown, 1 a state directory that is missing or cannot be read, 2 bad usage.
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddCapsuleReportCommand(CLI::App& capsule, int& exitCode);

}  // namespace dxesim
