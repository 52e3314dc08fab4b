#include "sim/core/boot_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/core/boot_session.h"
#include "sim/core/dispatcher.h"
#include "sim/hw/virtual_clock.h"

namespace sim {
namespace {

// Makes sure the state directory exists and takes files, before the first boot runs.
void PrepareStateDir(const std::filesystem::path& dir) {
  const std::string name = "state directory " + dir.string() + ": ";
  std::error_code error;
  if (std::filesystem::exists(dir, error) && !std::filesystem::is_directory(dir, error))
    throw StateDirError(name + "exists and is not a directory");
  std::filesystem::create_directories(dir, error);
  if (error) throw StateDirError(name + "cannot be created: " + error.message());
  const std::filesystem::path probe = dir / ".dxesim-write-test";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw StateDirError(name + "is not writable: " + std::strerror(errno));
  close(fd);
  std::filesystem::remove(probe, error);
}

std::string Describe(const BootEnded& end) {
  if (end.reason == BootEnded::Reason::Halt) return "the platform halted";
  static constexpr const char* kTypes[] = {"cold", "warm", "shutdown", "platform-specific"};
  const char* type = end.resetType <= EfiResetPlatformSpecific ? kTypes[end.resetType] : "unknown";
  return std::string("the boot ended with a ") + type + " reset";
}

}  // namespace

RunResult RunMachine(const Machine& machine, const RunOptions& options) {
  if (machine.bootLimit < 1) throw std::invalid_argument("boot limit " + std::to_string(machine.bootLimit) + " is below 1");
  RunResult result;
  PersistentState& state = result.state;
  bool loaded = false;
  if (options.stateDir) {
    PrepareStateDir(*options.stateDir);
    try {
      loaded = state.variables.Load(*options.stateDir);
    } catch (const VariableStoreError& e) {
      throw StateDirError(e.what());
    }
  }
  if (!loaded) state.variables.Seed(machine.variables.nonVolatile);

  BootLog& log = result.log;
  VirtualClock clock(machine.hardware.clockEpoch);
  for (int index = 0;; ++index) {
    std::optional<BootEnded> ended;
    {
      BootSession session(machine, index, log, clock, state.variables);
      try {
        RunDispatcher(session);
      } catch (const BootEnded& end) {
        ended = end;
      }
      session.Finish();
    }
    result.boots = index + 1;
    result.lastEnd = ended;
    if (options.stateDir) {
      try {
        state.variables.Save(*options.stateDir);
      } catch (const VariableStoreError& e) {
        throw StateDirError(e.what());
      }
    }
    if (!ended) {
      log.Add(log_category::kBoot, "boot " + std::to_string(index) + " completed");
      result.outcome = RunOutcome::Completed;
      return result;
    }
    log.Add(log_category::kBoot, Describe(*ended));
    if (ended->reason == BootEnded::Reason::Halt) {
      result.outcome = RunOutcome::Halted;
      return result;
    }
    if (result.boots >= machine.bootLimit) {
      log.Add(log_category::kBoot, "boot limit of " + std::to_string(machine.bootLimit) + " boots reached");
      result.outcome = RunOutcome::BootLimit;
      return result;
    }
  }
}

}  // namespace sim
