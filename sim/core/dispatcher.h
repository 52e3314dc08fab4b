// The DXE dispatcher of a simulated boot: loads and starts the driver files of the machine's
// firmware volumes in order, then signals the end of DXE and ready to boot. A reset or halt
// inside a driver or a notification ends the boot by the BootEnded exception, which passes
// through.
#pragma once

namespace sim {

class BootSession;

struct DispatchResult {
  int started = 0;  // entry points that returned (whatever their status)
  int failed = 0;   // images that could not be loaded or started, or whose entry failed
};

DispatchResult RunDispatcher(BootSession& session);

}  // namespace sim
