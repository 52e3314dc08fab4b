// The firmware management protocol instances of a capsule run: which handles carry one, which
// claim a payload, and the removal of those that a capsule's embedded drivers added.
#pragma once
#include "uefi/base_types.h"

// The handles that carry EFI_FIRMWARE_MANAGEMENT_PROTOCOL now, as a pool array the caller owns
// in *Handles and its count in *Count; both are null and 0 when the lookup fails.
void LocateFmpHandles(EFI_HANDLE** Handles, UINTN* Count);

// The next handle of CurrentFmpHandles from *Position on whose instance claims TypeId (and
// HardwareInstance, unless it is 0): the first descriptor GetImageInfo returns has that
// ImageTypeId and, when compared, that HardwareInstance. On a match *Position moves behind it;
// without one it stays, and the result is null, also when a descriptor buffer cannot be had.
EFI_HANDLE FindFmpInstance(UINTN* Position, const EFI_GUID& TypeId, UINT64 HardwareInstance);

// Uninstalls the instance of every handle of CurrentFmpHandles that is not in InitialFmpHandles,
// then frees CurrentFmpHandles.
void RemoveTransientFmp();
