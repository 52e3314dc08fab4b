// Driving a PCH GPIO pad's output level.
#pragma once
#include "uefi/status.h"

// A pad identifier: pad number within its group in bits 0-8, the group's row in the GPIO group
// table in bits 16-20, the chip identifier of that table in bits 24-27; other bits ignored.
using GpioPad = UINT32;

// Sets the pad's output level (bit 0 of its first configuration word) to Level (0 or 1),
// releasing the pad's output lock around the write when it is set, and also its configuration
// lock for a Level with bits above bit 0. A released lock is set again after the write; the
// statuses of the lock messages are not reported.
// EFI_INVALID_PARAMETER for a pad that the silicon's table does not hold; EFI_UNSUPPORTED,
// with nothing written, for a pad that another agent owns.
EFI_STATUS GpioSetOutputLevel(GpioPad Pad, UINT32 Level);
