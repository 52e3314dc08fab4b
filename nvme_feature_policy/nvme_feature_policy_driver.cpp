// NvmeFeaturePolicyDriver's entry point: record the system table, run the start-up
// calibration unless it was done, watch for NVMe controllers, and return. The work happens in
// the watch's notification, once for each controller that receives the pass-thru protocol.
#include "nvme_feature_policy/startup.h"
#include "platform/entry.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

DXE_ENTRY_POINT EFI_STATUS EFIAPI NvmeFeaturePolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SupportLibInit(ImageHandle, SystemTable);
  RunCalibrationUnlessDone();
  WatchNvmePassThru();
  return EFI_SUCCESS;
}
