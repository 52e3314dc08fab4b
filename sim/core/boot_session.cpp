#include "sim/core/boot_session.h"

#include <sstream>
#include <string>

#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/services/pool.h"

namespace sim {

namespace {

BootBuilder Builder(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock,
                    VariableStore& nonVolatile, DeviceStateDirectory* devices, const TargetImageOptions* targetImages) {
  BootBuilder builder(machine);
  builder.Index(bootIndex).UseLog(log).UseClock(clock).UseNonVolatile(nonVolatile);
  if (devices != nullptr) builder.UseDeviceState(*devices);
  // The run's choice (`dxesim run --images`) comes before the machine's own.
  if (targetImages != nullptr)
    builder.RunTargetImages(*targetImages);
  else if (machine.targetImages)
    builder.RunTargetImages(*machine.targetImages);
  return builder;
}

}  // namespace

BootSession::BootSession(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock,
                         VariableStore& nonVolatile, DeviceStateDirectory* devices,
                         const TargetImageOptions* targetImages)
    : boot_(Builder(machine, bootIndex, log, clock, nonVolatile, devices, targetImages).Build()) {}

void BootSession::Finish() {
  if (finished_) return;
  finished_ = true;
  Boot& boot = GetBoot();
  std::istringstream report(boot.pool->LeakReport());
  for (std::string line; std::getline(report, line);)
    if (!line.empty()) boot.log->Add(log_category::kPool, "at the end of the boot " + line);
}

}  // namespace sim
