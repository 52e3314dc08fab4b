// A run that survives its drivers: each boot runs in a child process of its own, forked from
// the run, which supervises it. The child sends the run every record as it is made, each image
// as it is added, each non-volatile change (and waits for the run to keep it: saved to the
// state directory before SetVariable reports success) and how the boot ended. The run keeps
// its own copy of the variables from those messages alone; of the child it reads nothing but
// its messages and the flight recorder's page, each checked. So a driver that crashes or hangs
// ends its boot and nothing else:
//   - a crash (a fault signal, or the child ending without saying how the boot ended) ends the
//     boot as crashed: the signal, the image running and where it struck as image + offset;
//   - a boot that sends nothing for `timeoutSeconds` of real time ends as hung: the run asks
//     the child where it is, stops it and names the image running and the last record.
// Either ends the run (RunOutcome::Crashed or Hung) after its report. A target image run under
// the CPU emulator is held to the same: its fault (GuestFault) is recorded as the native fault
// of its kind would be, with the function its map file names, and ends the boot as crashed; a
// guest that makes no progress ends it as hung. Every write that returned EFI_SUCCESS is kept,
// whatever ended the boot.
#pragma once
#include <filesystem>
#include <optional>

#include "sim/core/boot_log.h"
#include "sim/core/boot_runner.h"
#include "sim/emulator/target_image_engine.h"
#include "sim/machine/machine.h"

namespace sim {

// No bounded busy wait of a driver comes near it: 268,435,455 polls of a stuck busy bit, each
// an MMIO read by a driver image, take 5.7 s in the sanitizer build (12.7 s with 33 mapped
// device ranges to search) and 1.0 s (4.3 s) in the optimised one; the default leaves about
// ten times that for a loaded machine and polls of more than one access.
inline constexpr double kDefaultBootTimeoutSeconds = 120;

struct SupervisedRunOptions {
  std::optional<std::filesystem::path> stateDir;
  double timeoutSeconds = kDefaultBootTimeoutSeconds;  // real time a boot may pass without progress
  bool keepRecords = true;  // false: the records only go to the sink (a long run printed as it goes)
};

// Every record goes to `sink` as it arrives. Throws StateDirError (before the first boot),
// std::invalid_argument for a bad timeout, a boot limit below 1 or a machine description the
// components reject, and std::runtime_error when the simulator itself fails or no process can
// be started.
RunResult RunSupervised(const Machine& machine, const SupervisedRunOptions& options, LogSink& sink);

}  // namespace sim
