// Busy-wait delays on the ACPI PM timer: a free-running 24-bit up-counter at 3,579,545 Hz,
// read as 32 bits from I/O port 0x1808. For waits of microseconds to milliseconds.
#pragma once
#include "uefi/base_types.h"

inline constexpr UINT16 PM_TIMER_PORT = 0x1808;
inline constexpr UINT32 PM_TIMER_MASK = 0xFFFFFF;
inline constexpr UINT64 PM_TIMER_FREQUENCY = 3579545;

// Waits until the counter has advanced by more than Ticks (at least Ticks + 1 ticks).
void DelayTimerTicks(UINT32 Ticks);

// Waits (Microseconds * 3,579,545 / 1,000,000) ticks, truncated, as DelayTimerTicks does; the
// low 32 bits of the tick count are used. Returns Microseconds.
UINT64 DelayMicroseconds(UINT64 Microseconds);
