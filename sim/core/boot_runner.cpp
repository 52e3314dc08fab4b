#include "sim/core/boot_runner.h"

#include <stdexcept>

#include "sim/core/boot_session.h"
#include "sim/core/dispatcher.h"
#include "sim/hw/virtual_clock.h"

namespace sim {
namespace {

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
  std::optional<StateDirectory> stateDir;
  if (options.stateDir) {
    stateDir.emplace(StateDirectory::Open(*options.stateDir));
    loaded = stateDir->LoadVariables(state.variables, machine.variables.limits);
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
    if (stateDir) stateDir->SaveVariables(state.variables);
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
