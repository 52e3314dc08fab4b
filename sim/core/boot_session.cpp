/*
 * Builds one boot through BootBuilder when a session is constructed, and at its end turns the
 * pool's leak report into log records.
 */
#include "sim/core/boot_session.h"

#include <sstream>
#include <string>

#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/services/pool.h"

namespace sim {

namespace {

BootBuilder Builder(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock,
                    VariableStore& nonVolatile, DeviceStateDirectory* devices) {
  BootBuilder builder(machine);
  builder.Index(bootIndex).UseLog(log).UseClock(clock).UseNonVolatile(nonVolatile);
  // The pointer is dereferenced here, so a session given no directory must skip the call.
  if (devices != nullptr) builder.UseDeviceState(*devices);
  if (machine.targetImages) builder.RunTargetImages(*machine.targetImages);
  return builder;
}

}  // namespace

BootSession::BootSession(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock,
                         VariableStore& nonVolatile, DeviceStateDirectory* devices)
    : boot_(Builder(machine, bootIndex, log, clock, nonVolatile, devices).Build()) {}

void BootSession::Finish() {
  // Finishing twice must not log the same leaks twice, so later calls return here.
  if (finished_) return;
  finished_ = true;
  Boot& boot = GetBoot();
  std::istringstream report(boot.pool->LeakReport());
  // Each line becomes a record of its own; an empty report adds none.
  for (std::string line; std::getline(report, line);)
    if (!line.empty()) boot.log->Add(log_category::kPool, "at the end of the boot " + line);
}

}  // namespace sim
