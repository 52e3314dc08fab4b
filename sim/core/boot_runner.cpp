/*
 * Runs a machine's boots one after another in this process. RunMachine prepares the log, the
 * variables and the device state, then alternates RunBoot, which plays one boot and reports on it,
 * with EndBoot, which files the report and decides whether to go on. The log, clock, variable
 * store and device directory are shared by the boots, while each boot gets a session of its own.
 * Detach must come last, before the result is returned.
 */
#include "sim/core/boot_runner.h"

#include <stdexcept>

#include "sim/core/boot_session.h"
#include "sim/core/dispatcher.h"
#include "sim/hw/virtual_clock.h"
#include "sim/services/pool.h"

namespace sim {
namespace {

// What each image still holds, in order of its first live allocation.
std::vector<LeakEntry> Leaks(const Pool& pool) {
  // leaks and owners grow together, so one index serves both. Live blocks of A 16, B 8 and A 32
  // bytes give A 2 allocations and 48 bytes, then B 1 and 8.
  std::vector<LeakEntry> leaks;
  std::vector<EFI_HANDLE> owners;
  for (const Allocation& a : pool.Outstanding()) {
    size_t i = 0;
    while (i < owners.size() && owners[i] != a.owner) ++i;
    if (i == owners.size()) {
      owners.push_back(a.owner);
      leaks.push_back({pool.OwnerName(a.owner), 0, 0});
    }
    ++leaks[i].allocations;
    leaks[i].bytes += a.size;
  }
  return leaks;
}

}  // namespace

namespace run_steps {

void LoadOrSeed(const Machine& machine, const StateDirectory* stateDir, VariableStore& variables) {
  // Variables loaded from the directory replace the machine's own list; the two are not merged.
  if (stateDir != nullptr && stateDir->LoadVariables(variables, machine.variables.limits)) return;
  variables.Seed(machine.variables.nonVolatile);
  // The directory holds the run's variables from the start, not only once a driver writes one.
  if (stateDir != nullptr) stateDir->SaveVariables(variables);
}

std::shared_ptr<DeviceStateDirectory> OpenDeviceState(const std::optional<std::filesystem::path>& stateDir) {
  try {
    return std::make_shared<DeviceStateDirectory>(stateDir ? DeviceStateDirectory::Open(*stateDir)
                                                           : DeviceStateDirectory::Temporary());
  } catch (const HostTreeError& e) {
    // Rethrown as the one exception type that callers of a run expect for its state, also when the
    // temporary directory fails.
    throw StateDirError(e.what());
  }
}

BootReport RunBoot(const Machine& machine, int index, BootLog& log, VirtualClock& clock, VariableStore& variables,
                   DeviceStateDirectory* devices, const std::function<void(BootSession&)>& ready) {
  BootReport report;
  report.index = index;
  {
    // The inner scope destroys the session before the end time is read from the clock, which
    // outlives it.
    BootSession session(machine, index, log, clock, variables, devices);
    if (ready) ready(session);
    try {
      RunDispatcher(session);
    } catch (const BootEnded& end) {
      // Copied, since the exception object is gone after the handler. Only BootEnded counts as an
      // end of the boot; other exceptions pass to the caller.
      report.ended = end;
    }
    // Reached after a normal return and after a reset or halt alike. The pool is read afterwards
    // but still inside the scope, because it is reached through the session.
    session.Finish();
    report.leaks = Leaks(*session.GetBoot().pool);
    report.poolPeakBytes = session.GetBoot().pool->PeakBytes();
  }
  report.end = !report.ended                                     ? BootEnd::Completed
               : report.ended->reason == BootEnded::Reason::Halt ? BootEnd::Halted
                                                                 : BootEnd::Reset;
  report.endTimeNs = clock.Nanoseconds();
  return report;
}

bool EndBoot(const Machine& machine, BootReport report, RunResult& result) {
  const int index = report.index;
  const UINT64 time = report.endTimeNs;
  // The run's own records; the image a crash or hang struck is named in the text.
  auto record = [&](std::string text) {
    result.log.Append(LogEntry{index, time, std::string(log_category::kBoot), {}, std::move(text), {}});
  };
  record(DescribeBootEnd(report));

  result.boots = index + 1;
  result.lastEnd = report.ended;
  // The kind of end and the shutdown flag are taken out before the report is moved into the
  // result.
  const BootEnd end = report.end;
  const bool shutdown = report.ended && report.ended->resetType == EfiResetShutdown;
  result.bootReports.push_back(std::move(report));
  switch (end) {
    case BootEnd::Completed:
      result.outcome = RunOutcome::Completed;
      return true;
    case BootEnd::Halted:
      result.outcome = RunOutcome::Halted;
      return true;
    case BootEnd::Crashed:
      result.outcome = RunOutcome::Crashed;
      return true;
    case BootEnd::Hung:
      result.outcome = RunOutcome::Hung;
      return true;
    case BootEnd::Reset:
      break;
  }
  // A shutdown arrives as a reset, so it is told apart here, before the boot limit is considered.
  if (shutdown) {
    result.outcome = RunOutcome::PoweredOff;
    return true;
  }
  // Only resets get this far, so a last permitted boot that completes is not reported as hitting
  // the limit. With a limit of 3, boots 0 and 1 return false and boot 2 makes the count 3 and
  // stops the run.
  if (result.boots >= machine.bootLimit) {
    record("boot limit of " + std::to_string(machine.bootLimit) + " boots reached");
    result.outcome = RunOutcome::BootLimit;
    return true;
  }
  return false;
}

void Detach(RunResult& result) {
  result.log.SetStamper(nullptr);
  result.log.SetSink(nullptr);
  result.state.variables.SetCommitHook(nullptr);
}

}  // namespace run_steps

RunResult RunMachine(const Machine& machine, const RunOptions& options) {
  // Checked up front because the loop tests the limit only after a boot has run, so a limit of 0
  // would still run one.
  if (machine.bootLimit < 1)
    throw std::invalid_argument("boot limit " + std::to_string(machine.bootLimit) + " is below 1");
  RunResult result;
  result.log.SetSink(options.sink);
  std::optional<StateDirectory> stateDir;
  if (options.stateDir) stateDir.emplace(StateDirectory::Open(*options.stateDir));
  VariableStore& variables = result.state.variables;
  run_steps::LoadOrSeed(machine, stateDir ? &*stateDir : nullptr, variables);
  result.state.devices = run_steps::OpenDeviceState(options.stateDir);

  // Write-through: a change the directory cannot keep fails the write, as a flash error would.
  if (stateDir) {
    // The hook ignores which variable changed and saves the whole store. It holds references to
    // locals of this function, which is why Detach removes it.
    variables.SetCommitHook([&](const VariableStore& store, const VariableKey&, const VariableValue*) {
      try {
        stateDir->SaveVariables(store);
        return EFI_SUCCESS;
      } catch (const StateDirError& e) {
        // Only the first failure is kept; later ones still fail their own write.
        if (!result.stateError) result.stateError = e.what();
        return EFI_DEVICE_ERROR;
      }
    });
  }

  // Built once outside the loop, so a reset does not construct a new clock.
  VirtualClock clock(machine.hardware.clockEpoch);
  // The loop has no condition of its own: EndBoot ends it, at the boot limit at the latest.
  for (int index = 0;; ++index) {
    BootReport report = run_steps::RunBoot(machine, index, result.log, clock, variables, result.state.devices.get());
    if (run_steps::EndBoot(machine, std::move(report), result)) break;
  }
  run_steps::Detach(result);
  return result;
}

}  // namespace sim
