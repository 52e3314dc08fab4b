// The handlers the driver registers at start-up (security_handler_registry.h).
#pragma once
#include "image_security/security_handler_registry.h"

// Lets the platform veto an image by its device path (PlatformImageCheckProtocol):
// EFI_SECURITY_VIOLATION when it refuses, EFI_SUCCESS otherwise, also when the protocol is
// absent or its answer fails. Registered first, for path checks and image verification.
EFI_STATUS PlatformImageCheckHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Hands the image, and for an image on a disk the disk's partition table, to the platform's
// measurement service (ImageMeasureProtocol); firmware images are measured only when they are
// applications. Never refuses an image: always EFI_SUCCESS. Registered at the tail.
EFI_STATUS ImageMeasurementHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                                   UINTN FileSize, BOOLEAN BootPolicy);
