// Opening the root directory of a file-system handle.
#pragma once
#include "uefi/protocols/file.h"

// The root directory of the EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on FsHandle, which the caller
// closes. The status of HandleProtocol or OpenVolume on failure; EFI_UNSUPPORTED when the
// volume opened without giving a root.
EFI_STATUS OpenVolumeRoot(EFI_HANDLE FsHandle, EFI_FILE_PROTOCOL** Root);

// Opens Name relative to Directory; EFI_UNSUPPORTED when the open succeeds without a handle.
EFI_STATUS OpenFile(EFI_FILE_PROTOCOL* Directory, const CHAR16* Name, UINT64 OpenMode, EFI_FILE_PROTOCOL** File);
