// The GPIO community registers behind a pad, reached through the sideband window (reads, pad
// configuration writes) and sideband messages (lock register writes), for GpioSetOutputLevel.
#pragma once
#include "nvme_feature_policy/gpio.h"
#include "nvme_feature_policy/gpio_group_table.h"

inline UINT32 GpioPadNumber(GpioPad Pad) { return Pad & 0x1FF; }
inline UINT32 GpioPadGroupIndex(GpioPad Pad) { return (Pad >> 16) & 0x1F; }
inline UINT32 GpioPadChipId(GpioPad Pad) { return (Pad >> 24) & 0xF; }
// The group identifier of the register operations: chip and group index, shifted down by 16
// (chip 8 group 2 is 0x802).
inline UINT32 GpioPadGroupId(GpioPad Pad) { return (Pad >> 16) & 0xF1F; }

// Pad ownership: only a pad this firmware owns may be written.
inline constexpr UINT32 GpioOwnerHost = 0;

enum GpioLockKind : UINT8 { GpioConfigLock, GpioOutputLock };

// The pad's chip matches the silicon's table, its group is a row of it and its number is
// below the row's pad count.
BOOLEAN GpioPadValid(GpioPad Pad);

// The pad's 2-bit owner (GpioOwnerHost when this firmware owns it). EFI_INVALID_PARAMETER for
// an invalid pad.
EFI_STATUS GpioPadOwnership(GpioPad Pad, UINT32* Ownership);

// The group identifier names a row of the silicon's table and RegisterIndex one of that
// group's 32-pad registers.
BOOLEAN GpioGroupDwValid(UINT32 GroupId, UINT32 RegisterIndex);

// Reads a lock register (32 pads, one bit each) through the window. EFI_INVALID_PARAMETER
// unless GpioGroupDwValid; EFI_UNSUPPORTED when the group lacks that register.
EFI_STATUS GpioReadLockRegister(GpioLockKind Kind, UINT32 GroupId, UINT32 RegisterIndex, UINT32* Value);

// Writes (current AND AndMask) OR OrMask to a lock register with a sideband message, the
// current value read as by GpioReadLockRegister (0 when that read fails). The errors of
// GpioReadLockRegister, else the message's status.
EFI_STATUS GpioUpdateLockRegister(GpioLockKind Kind, UINT32 GroupId, UINT32 RegisterIndex, UINT32 AndMask,
                                  UINT32 OrMask);
