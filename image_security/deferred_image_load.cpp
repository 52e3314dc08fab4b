#include "image_security/deferred_images.h"
#include "image_security/guid_arg.h"
#include "image_security/image_security_state.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {

EFI_DEFERRED_IMAGE_LOAD_PROTOCOL gDeferredImageLoadProtocol = {GetImageInfo};

// Keeps the records not loaded again, in order. The dropped records' path copies stay
// allocated: earlier calls handed those pointers out.
void DropLoadedRecords() {
  DeferredImageList& list = gImageSecurity.DeferredImages;
  UINTN kept = 0;
  for (UINTN i = 0; i < list.Count; ++i) {
    if (list.Records[i].Loaded) continue;
    if (kept != i) list.Records[kept] = list.Records[i];
    ++kept;
  }
  list.Count = kept;
}

}  // namespace

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image, UINTN* ImageSize,
                               BOOLEAN* BootOption) {
  if (This == nullptr || ImageSize == nullptr || Image == nullptr || ImageDevicePath == nullptr ||
      BootOption == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ImageIndex == 0) DropLoadedRecords();  // a walk from the start sees the list as it now is
  const DeferredImageList& list = gImageSecurity.DeferredImages;
  if (ImageIndex >= list.Count) return EFI_NOT_FOUND;
  const DeferredImageRecord& record = list.Records[ImageIndex];
  *ImageDevicePath = record.DevicePath;
  *BootOption = record.BootOption;
  // No image bytes are kept: the boot manager loads the image again from its path.
  *Image = nullptr;
  *ImageSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS InstallDeferredImageLoadProtocol() {
  return gBS->InstallMultipleProtocolInterfaces(&gImageSecurity.DeferredImageLoadHandle,
                                                GuidArg(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID),
                                                &gDeferredImageLoadProtocol, nullptr);
}
