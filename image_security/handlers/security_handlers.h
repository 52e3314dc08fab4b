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

// Secure Boot verification: decides from an image's Authenticode signatures and digests and
// the db, dbx and dbt databases whether it may run, and records what it found in the Image
// Execution Information Table. Firmware images, and every image while Secure Boot and audit
// mode are both off, pass unverified. A refusal is EFI_ACCESS_DENIED, or
// EFI_SECURITY_VIOLATION for an origin whose policy asks for it; in audit mode every image
// whose verification starts is allowed and the findings are only recorded. Registered by
// SecureBootSetup, for image verification.
EFI_STATUS VerifyImageSignature(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                                UINTN FileSize, BOOLEAN BootPolicy);

// The readiness notification (VerificationReadyProtocol): sets every verified origin's policy
// to verify-and-deny, reads SecureBoot, locates the crypto service and registers
// VerifyImageSignature. Each run registers the handler once more.
void EFIAPI SecureBootSetup(EFI_EVENT Event, void* Context);
