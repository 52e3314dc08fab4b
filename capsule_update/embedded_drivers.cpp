// Loading and starting the drivers a capsule carries, which may add FMP instances.
#include "capsule_update/embedded_drivers.h"

#include "capsule_update/capsule_update_state.h"
#include "capsule_update/uefi_args.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

void StartEmbeddedDrivers(const FmpCapsuleLayout& Layout) {
  for (UINTN k = 0; k < Layout.EmbeddedDriverCount; ++k) {
    FmpCapsuleItem item = FmpCapsuleItemAt(Layout, k);
    EFI_HANDLE image = nullptr;
    EFI_STATUS status = gBS->LoadImage(FALSE, gCapsule.ImageHandle, nullptr, BufferArg(item.Bytes), item.Size, &image);
    if (EFI_ERROR(status)) {
      // A refused image still comes with a handle; it may never start, so it goes again.
      if (image != nullptr) (void)gBS->UnloadImage(image);
      continue;
    }
    // A driver that fails to start is skipped; its payloads find no instance.
    (void)gBS->StartImage(image, nullptr, nullptr);
  }
}
