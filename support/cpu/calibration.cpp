#include "support/cpu/calibration.h"
#include "support/cpu/pm_timer_wait.h"

namespace {
// Past start + 363 means at least 364 ticks, about 101.7 us.
constexpr UINT32 kWindowTicks = 363;
}  // namespace

void StartupCalibrationWindow() {
  bool interruptsWereOn = (ReadFlags() & FLAGS_INTERRUPT_ENABLE) != 0;
  InterruptsOff();
  PmTimerWaitPast(PmTimerRead() + kWindowTicks);
  if (interruptsWereOn) {
    InterruptsOn();
  } else {
    InterruptsOff();
  }
}
