#include "support/cpu/delay.h"
#include "support/cpu/pm_timer_wait.h"

namespace {
// Each single wait stays within 2^22 ticks, well inside the range bit 23 can tell.
constexpr UINT32 kFullWaitShift = 22;
constexpr UINT32 kFullWaitTicks = 1u << kFullWaitShift;
}  // namespace

void DelayTimerTicks(UINT32 Ticks) {
  UINT32 extra = Ticks >> kFullWaitShift;
  PmTimerWaitPast(PmTimerRead() + (Ticks & (kFullWaitTicks - 1)));
  while (extra != 0) {
    --extra;
    PmTimerWaitPast(PmTimerRead() + kFullWaitTicks);
  }
}

UINT64 DelayMicroseconds(UINT64 Microseconds) {
  UINT64 ticks = Microseconds * PM_TIMER_FREQUENCY / 1000000;
  DelayTimerTicks(static_cast<UINT32>(ticks));
  return Microseconds;
}
