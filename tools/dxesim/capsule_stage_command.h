// `dxesim capsule stage --state DIR [--scenario FILE] CAPSULE`: what an operating system's
// capsule client does before it restarts the machine. Copies CAPSULE into \EFI\UpdateCapsule of
// the ESP in the state directory (the writable partition that the boot option the capsule
// driver would pick names: BootNext, else the first of BootOrder) and sets bit 0x4 of
// OsIndications (file capsule delivery) in the state's variables, holding the state's lock as a
// run does. A state directory that holds no variables yet gets the scenario's (the embedded
// default's without --scenario) first. The next `dxesim run [SCENARIO] --state DIR` applies it.
// Exit status: 0 staged; 1 the state directory or the ESP cannot be used (in use by a run, no
// boot option that names a writable partition); 2 bad usage, a scenario that cannot be used or a
// capsule file that cannot be read.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace dxesim {

struct StageOptions {
  std::filesystem::path stateDir;
  std::optional<std::filesystem::path> scenario;
  std::filesystem::path capsule;
};

// Stages the capsule; what it did on `out`, errors on `err`. Returns the exit status.
int StageCapsule(const StageOptions& options, std::FILE* out, std::FILE* err);

// Adds `stage` to the `capsule` command.
void AddCapsuleStageCommand(CLI::App& capsule, int& exitCode);

}  // namespace dxesim
