// Runs a machine: boot after boot until one ends without a reset, at most the machine's boot
// limit. What survives a reset (the non-volatile variables; later disks and device flash) is
// carried from boot to boot, and with a state directory it is loaded when the run starts and
// saved after every boot.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/machine/machine.h"
#include "sim/runtime/state_directory.h"
#include "sim/runtime/variable_store.h"

namespace sim {

enum class RunOutcome {
  Completed,  // the last boot reached ready to boot without a reset
  Halted,     // the platform halted
  BootLimit,  // every boot up to the limit reset
};

// What a machine keeps across resets and runs.
struct PersistentState {
  VariableStore variables;
  // Later: disks and the flash of devices.
};

struct RunOptions {
  std::optional<std::filesystem::path> stateDir;
};

struct RunResult {
  RunOutcome outcome = RunOutcome::Completed;
  int boots = 0;
  BootLog log;
  std::optional<BootEnded> lastEnd;  // how the last boot ended, when a reset or halt ended it
  PersistentState state;
};

// Throws StateDirError, and std::invalid_argument for a machine whose boot limit is below 1 or
// whose description the components reject.
RunResult RunMachine(const Machine& machine, const RunOptions& options = {});

}  // namespace sim
