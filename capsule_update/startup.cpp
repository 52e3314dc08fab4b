// The steps of the driver's entry point: the calibration window and the trigger watch.
#include "capsule_update/startup.h"

#include "capsule_update/capsule_run.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/uefi_args.h"
#include "support/cpu/calibration.h"
#include "support/services/hob.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/capsule_trigger.h"
#include "uefi/status.h"

void RunCalibrationUnlessDone() {
  // The search finds the HOB list first; without one there is no HOB and the window runs.
  if (HobFindCalibrationGuid() == nullptr) StartupCalibrationWindow();
}

EFI_STATUS ArmCapsuleTrigger(EFI_HANDLE ImageHandle) {
  EFI_EVENT event = nullptr;
  if (EFI_STATUS s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnCapsuleTrigger, nullptr, &event);
      EFI_ERROR(s)) {
    return s;
  }
  void* registration = nullptr;  // the run looks no handle up by it
  EFI_STATUS status = gBS->RegisterProtocolNotify(GuidArg(CapsuleTriggerProtocolGuid), event, &registration);
  if (EFI_ERROR(status)) {
    // The image is unloaded after a failed entry: no event may point into it.
    (void)gBS->CloseEvent(event);
    return status;
  }
  gCapsule.ImageHandle = ImageHandle;
  return status;
}
