// Capsule files of the two deferred kinds are not applied here: they stay on the disk for a
// flash-update agent, which finds them after a warm reset through FlashUpdateImageName.
#pragma once
#include "uefi/base_types.h"

// Remembers the capsule file Name of Size bytes in PendingFlashName and PendingFlashSize when
// its CapsuleGuid is one of DeferredFlashGuids (a later one replaces an earlier one). Capsule
// holds at least a capsule header. EFI_NOT_FOUND when its kind is not deferred;
// EFI_OUT_OF_RESOURCES when the name cannot be copied, which leaves the pending file as it was.
EFI_STATUS DeferFlashImage(const void* Capsule, UINTN Size, const CHAR16* Name);

// Writes the 560-byte FlashUpdateImageName record naming the pending file: the hard-drive node
// of CapsuleFsHandle's partition, the path "EFI/UpdateCapsule/<name>" and the file's size.
// The status of SetVariable; the status of HandleProtocol without a device path; EFI_NOT_FOUND
// without a hard-drive node; EFI_BUFFER_TOO_SMALL for a path over 255 characters.
EFI_STATUS WriteFlashUpdateRecord();
