// Until the end of DXE only code from the firmware runs: every other image that the loader
// presents with its file buffer is refused and remembered, and the boot manager loads it again
// later, after asking for the list through EFI_DEFERRED_IMAGE_LOAD_PROTOCOL. An image from
// outside the firmware admitted between the end of DXE and the SMM lock stops the platform
// when the lock is announced.
#pragma once
#include "uefi/protocols/deferred_image_load.h"

struct DeferredImageRecord {
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // the list's own copy
  BOOLEAN BootOption;                    // the BootPolicy of the first refusal
  BOOLEAN Loaded;                        // admitted again after the end of DXE
};

// Records in the order of first refusal; the storage grows by one record per image.
struct DeferredImageList {
  DeferredImageRecord* Records;  // boot-services pool
  UINTN Count;
};

// Images from the firmware pass; any other (a null path included) is judged by CheckDeferral.
EFI_STATUS AdmissionGate(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN BootPolicy);

// A null path is admitted. Before the end of DXE every other image is EFI_ACCESS_DENIED and
// recorded once (a record matches a path of the same size and bytes; a malformed path matches
// none); an image that cannot be recorded, for want of memory or being malformed, stays refused
// but forgotten. After the end of DXE every image is admitted, its record (if any) is marked
// loaded, and the admission is remembered for the SMM-lock guard.
EFI_STATUS CheckDeferral(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN BootPolicy);

// The held-back image at ImageIndex: its path (the list's copy, which the caller must neither
// free nor change) and boot-option flag, with Image null and ImageSize 0. Index 0 first drops
// the images loaded again. EFI_NOT_FOUND past the last image; EFI_INVALID_PARAMETER, changing
// nothing, for a null argument.
EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image, UINTN* ImageSize,
                               BOOLEAN* BootOption);

// Installs EFI_DEFERRED_IMAGE_LOAD_PROTOCOL on a new handle, kept in the driver's state.
EFI_STATUS InstallDeferredImageLoadProtocol();

// End of DXE: from now on no image is held back.
void EFIAPI OnEndOfDxe(EFI_EVENT Event, void* Context);

// The SMM ready-to-lock watch. While the protocol is absent nothing happens; once it is there
// the watch closes itself, and if an image from outside the firmware was admitted since the end
// of DXE, the driver reports its error status code and halts the platform.
void EFIAPI OnSmmReadyToLock(EFI_EVENT Event, void* Context);
