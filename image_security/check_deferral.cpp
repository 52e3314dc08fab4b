#include "image_security/deferred_images.h"
#include "image_security/image_origin.h"
#include "image_security/image_security_state.h"
#include "support/device_path/device_path.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "uefi/status.h"

namespace {

// The record of Path: the same copy, or a copy of the same size and bytes. A malformed path
// (size 0) has none, so that it can neither stand for an image held back nor read past one.
DeferredImageRecord* FindRecord(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN size = DevPathSize(Path);
  if (size == 0) return nullptr;
  DeferredImageList& list = gImageSecurity.DeferredImages;
  for (UINTN i = 0; i < list.Count; ++i) {
    DeferredImageRecord& record = list.Records[i];
    if (record.DevicePath == Path) return &record;
    if (DevPathSize(record.DevicePath) == size && MemCompare(record.DevicePath, Path, size) == 0) return &record;
  }
  return nullptr;
}

// Appends a record of Path; on failure the image is simply not remembered.
void RecordImage(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN BootPolicy) {
  DeferredImageList& list = gImageSecurity.DeferredImages;
  void* grown = PoolRealloc(list.Count * sizeof(DeferredImageRecord), (list.Count + 1) * sizeof(DeferredImageRecord),
                            list.Records);
  if (grown == nullptr) return;
  list.Records = static_cast<DeferredImageRecord*>(grown);
  DeferredImageRecord& record = list.Records[list.Count];
  record.DevicePath = DevPathDuplicate(Path);
  if (record.DevicePath == nullptr) return;  // malformed, or no memory: the count stays
  record.BootOption = BootPolicy;
  record.Loaded = FALSE;
  ++list.Count;
}

}  // namespace

EFI_STATUS AdmissionGate(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN BootPolicy) {
  if (Path != nullptr && ClassifyImageOrigin(Path) == OriginFirmware) return EFI_SUCCESS;
  return CheckDeferral(Path, BootPolicy);
}

EFI_STATUS CheckDeferral(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN BootPolicy) {
  if (Path == nullptr) return EFI_SUCCESS;
  DeferredImageRecord* record = FindRecord(Path);
  if (gImageSecurity.EndOfDxeReached) {
    gImageSecurity.ImageAdmittedAfterEndOfDxe = TRUE;
    if (record != nullptr) record->Loaded = TRUE;
    return EFI_SUCCESS;
  }
  if (record == nullptr) RecordImage(Path, BootPolicy);
  return EFI_ACCESS_DENIED;
}
