// The DXE dispatcher and boot manager of a simulated boot: runs the machine's boot phases in
// order (BootManager), from the drivers of the firmware volumes to the boot options. A reset or
// halt inside a driver or a notification ends the boot by the BootEnded exception, which passes
// through.
#pragma once

namespace sim {

class BootSession;

struct DispatchResult {
  int started = 0;  // driver entry points that returned (whatever their status)
  int failed = 0;   // drivers that could not be loaded or started, or whose entry failed
};

DispatchResult RunDispatcher(BootSession& session);

}  // namespace sim
