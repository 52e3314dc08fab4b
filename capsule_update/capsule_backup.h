// The backup file CapUptBkTemp in the root of the boot device's file system (BootFsHandle, which
// the caller has set): a byte-for-byte copy of an FMP capsule while it is being applied, so that
// a power loss in the middle of an update is finished on the next boot.
#pragma once
#include "uefi/base_types.h"

// Writes Size bytes of Capsule over the file's start, in chunks of at most 4,096 bytes (a longer
// old file keeps its tail). The status of the last Write.
EFI_STATUS WriteCapsuleBackup(const void* Capsule, UINTN Size);

// Reads the whole file into a new pool buffer that the caller owns (*Buffer, *Size: the bytes
// read). An empty file gives EFI_SUCCESS with no buffer; no file gives EFI_NOT_FOUND; on any
// failure *Buffer is null.
EFI_STATUS ReadCapsuleBackup(void** Buffer, UINTN* Size);

// Deletes the file; EFI_SUCCESS when there is none.
EFI_STATUS DeleteCapsuleBackup();
