// Runs a machine: boot after boot until one ends without a reset, at most the machine's boot
// limit. What survives a reset (the non-volatile variables, the files of the writable disks and
// the flash of the firmware management devices) is carried from boot to boot. With a state
// directory it is loaded when the run starts and every write is kept there before the service
// reports it done, as flash keeps it, so whatever ends a boot afterwards the write is kept:
// variables are saved by the run, the disks' files and the devices' flash by the boot itself
// (sim/devices/device_state_directory.h). Without one, a temporary directory serves the run.
//
// RunMachine runs the boots in this process (for unit tests); RunSupervised (supervised_run.h)
// runs each in a process of its own and survives a driver that crashes or hangs.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_report.h"
#include "sim/devices/device_state_directory.h"
#include "sim/emulator/target_image_engine.h"
#include "sim/machine/machine.h"
#include "sim/runtime/state_directory.h"
#include "sim/runtime/variable_store.h"

namespace sim {

class BootSession;
class VirtualClock;

enum class RunOutcome {
  Completed,   // the last boot reached ready to boot without a reset
  PoweredOff,  // a driver shut the platform down (ResetSystem with EfiResetShutdown)
  Halted,      // the platform halted
  BootLimit,   // every boot up to the limit reset
  Crashed,     // a driver crashed (a supervised run only)
  Hung,        // a boot made no progress within the time limit (a supervised run only)
};

// What a machine keeps across resets and runs.
struct PersistentState {
  VariableStore variables;
  // The writable disks' files and the devices' flash as the last boot left them: in the state
  // directory, or in the run's temporary directory, which lives as long as this does.
  std::shared_ptr<DeviceStateDirectory> devices;
};

struct RunOptions {
  std::optional<std::filesystem::path> stateDir;
  LogSink* sink = nullptr;  // also gets every record as it is made (not owned)
};

struct RunResult {
  RunOutcome outcome = RunOutcome::Completed;
  int boots = 0;
  BootLog log;                          // every boot's records, unless the caller only streamed them
  std::vector<BootReport> bootReports;  // one per boot, in order
  std::optional<BootEnded> lastEnd;     // how the last boot ended, when a reset or halt ended it
  PersistentState state;                // the non-volatile variables as the last boot left them
  // The first non-volatile write the state directory could not keep (that SetVariable failed
  // with EFI_DEVICE_ERROR and the boot went on); empty when every write was saved.
  std::optional<std::string> stateError;
};

// Throws StateDirError (before the first boot), and std::invalid_argument for a machine whose
// boot limit is below 1 or whose description the components reject.
RunResult RunMachine(const Machine& machine, const RunOptions& options = {});

// The steps both kinds of run share.
namespace run_steps {

// The variables a run starts from: the state directory's file, or the machine's own when there
// is none (or no directory).
void LoadOrSeed(const Machine& machine, const StateDirectory* stateDir, VariableStore& variables);

// The device state of a run: in the state directory, or a temporary directory. Throws
// StateDirError.
std::shared_ptr<DeviceStateDirectory> OpenDeviceState(const std::optional<std::filesystem::path>& stateDir);

// One boot in this process: the session, the dispatcher, the pool each image kept. `ready`,
// when given, sees the session before the dispatcher starts.
BootReport RunBoot(const Machine& machine, int index, BootLog& log, VirtualClock& clock, VariableStore& variables,
                   DeviceStateDirectory* devices, const std::function<void(BootSession&)>& ready = {});

// Records how the boot ended (stamped with the boot's last known time), files the report and
// tells whether the run ends there; when it does, result.outcome says how.
bool EndBoot(const Machine& machine, BootReport report, RunResult& result);

// Before a result leaves the run: its log and store keep nothing that points into the run (the
// clock the stamper reads, the caller's sink, the commit hook).
void Detach(RunResult& result);

}  // namespace run_steps

}  // namespace sim
