// Waiting on the PM timer. Bit 23 of a difference of 24-bit counts tells its sign, so a wait of
// up to 2^22 ticks is measured correctly across the counter's wrap.
#pragma once
#include "platform/hw.h"
#include "support/cpu/delay.h"
#include "support/cpu/processor.h"

inline UINT32 PmTimerRead() { return HwIoRead32(PM_TIMER_PORT) & PM_TIMER_MASK; }

// Reads the counter, with a pause between reads, until bit 23 of (Target - now) is set: the
// counter has passed Target.
inline void PmTimerWaitPast(UINT32 Target) {
  while (((Target - PmTimerRead()) & 0x800000) == 0) PauseProcessor();
}
