// One payload: a copy of its item to each claiming instance, progress shown, one report.
#include "capsule_update/payload_update.h"

#include "capsule_update/capsule_report.h"
#include "capsule_update/fmp_instances.h"
#include "capsule_update/progress_ops.h"
#include "capsule_update/uefi_args.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/status.h"

namespace {

// SetImage with the image and vendor code of Copy, a copy of the payload item; the fields come
// from the payload header inside the capsule, which the validation checked.
EFI_STATUS WriteToInstance(EFI_HANDLE Handle, const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER* Payload,
                           const UINT8* Copy) {
  void* interface = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(Handle, GuidArg(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID), &interface);
      EFI_ERROR(s)) {
    return s;
  }
  auto* fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL*>(interface);
  const ProgressOps* ops = SelectProgressOps();
  const UINT8* image = Copy + FMP_PAYLOAD_IMAGE_OFFSET;
  const UINT8* vendorCode = Payload->UpdateVendorCodeSize != 0 ? image + Payload->UpdateImageSize : nullptr;

  CHAR16* abortReason = nullptr;
  ops->ProgressStart(u"Flash Update Progress", 0);
  EFI_STATUS status = fmp->SetImage(fmp, Payload->UpdateImageIndex, image, Payload->UpdateImageSize, vendorCode,
                                    ops->ProgressUpdate, &abortReason);
  ops->ProgressEnd();
  if (abortReason != nullptr) {
    // The message is the display's to show; the update's status stands whatever it answers.
    if (EFI_ERROR(status)) (void)ops->ProgressError(u"Firmware Update failed", abortReason);
    (void)gBS->FreePool(abortReason);
  }
  return status;
}

}  // namespace

void ApplyPayload(const FmpCapsuleLayout& Layout, UINT16 PayloadIndex, const CHAR16* FileName) {
  const FmpCapsuleItem item = FmpCapsuleItemAt(Layout, Layout.EmbeddedDriverCount + PayloadIndex);
  const auto* payload = reinterpret_cast<const EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER*>(item.Bytes);
  const EFI_GUID typeId = payload->UpdateImageTypeId;
  const UINT64 hardwareInstance = PayloadHardwareInstance(payload);

  EFI_STATUS status = EFI_NOT_FOUND;
  UINTN position = 0;
  for (EFI_HANDLE handle = FindFmpInstance(&position, typeId, hardwareInstance); handle != nullptr;
       handle = FindFmpInstance(&position, typeId, hardwareInstance)) {
    // Each instance gets a copy of its own: an instance may change what it is given.
    auto* copy = static_cast<UINT8*>(PoolAlloc(item.Size));
    if (copy == nullptr) {
      status = EFI_OUT_OF_RESOURCES;
      break;
    }
    MemCopy(copy, item.Bytes, item.Size);
    status = WriteToInstance(handle, payload, copy);
    (void)gBS->FreePool(copy);
  }
  RecordCapsuleResult(Layout.Capsule, payload, PayloadIndex, status, FileName);
}
