// CapsuleUpdateDriver's entry point: record the system table, run the start-up calibration
// unless it was done, and arm a capsule run for each installation of the trigger protocol. The
// rest of the driver's life is those runs (capsule_run.cpp).
#include "capsule_update/startup.h"
#include "platform/entry.h"
#include "support/services/service_globals.h"

DXE_ENTRY_POINT EFI_STATUS EFIAPI CapsuleDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SupportLibInit(ImageHandle, SystemTable);
  RunCalibrationUnlessDone();
  return ArmCapsuleTrigger(ImageHandle);
}
