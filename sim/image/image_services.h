// The image services of the boot services table: LoadImage, StartImage, Exit and UnloadImage,
// over the active boot's ImageTable and ProtocolDatabase.
//
// LoadImage takes the image from SourceBuffer or, without one, from the file the boot's resolver
// finds for DevicePath; a file larger than the largest image (kMaxImageSize) is refused with
// EFI_OUT_OF_RESOURCES before a byte of it is read. It checks the PE image (and a host driver
// image's ELF object), asks the platform's EFI_SECURITY2_ARCH_PROTOCOL (when installed) with
// the path, the file and BootPolicy, logs the image by name with its new handle, and installs
// EFI_LOADED_IMAGE_PROTOCOL on that handle, plus EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL when a
// path is known. A host driver image also has its shared object loaded and the machine's
// hardware table written into its PlatformHwOpsSlot; a foreign UEFI image is loaded as data
// only, and StartImage of it fails with EFI_UNSUPPORTED.
// A refusal by the security policy returns its status without a handle, except
// EFI_SECURITY_VIOLATION: the image is loaded (its code is not) and StartImage refuses it.
//
// StartImage runs the entry point with the image handle and the system table, the image being
// the boot's current image for the duration; an image starts once (a second StartImage is
// EFI_INVALID_PARAMETER). The end of a boot (sim::BootEnded) passes through it untouched; Exit
// from inside the entry point returns to it. No other exception of the simulator leaves these
// services (GuardService).
#pragma once
#include <span>
#include <string>

#include "sim/core/boot.h"
#include "uefi/boot_services.h"

namespace sim {

// Fills LoadImage, StartImage, Exit and UnloadImage.
void FillImageServices(EFI_BOOT_SERVICES& table);

// Registers the firmware core as the boot's first image, the parent of the images the
// dispatcher loads. Needs the boot's images, protocols and system table.
EFI_HANDLE RegisterFirmwareCoreImage(Boot& boot);

// Sets the boot's current image for the scope's lifetime, whichever way the scope is left.
class CurrentImageScope {
 public:
  CurrentImageScope(Boot& boot, EFI_HANDLE image) : boot_(boot), previous_(boot.currentImage) {
    boot.currentImage = image;
  }
  ~CurrentImageScope() { boot_.currentImage = previous_; }
  CurrentImageScope(const CurrentImageScope&) = delete;
  CurrentImageScope& operator=(const CurrentImageScope&) = delete;

 private:
  Boot& boot_;
  EFI_HANDLE previous_;
};

}  // namespace sim
