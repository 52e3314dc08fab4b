// `dxesim capsule`: the commands around capsules, each in a file of its own: inspect
// (capsule_inspect.h), build (capsule_build.h) and report (capsule_report.h).
#pragma once
#include <CLI/CLI.hpp>

namespace dxesim {

void AddCapsuleCommand(CLI::App& app, int& exitCode);

}  // namespace dxesim
