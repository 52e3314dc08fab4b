#include "image_security/deferred_images.h"
#include "image_security/guid_arg.h"
#include "image_security/image_security_state.h"
#include "platform/hw.h"
#include "support/services/service_globals.h"
#include "support/services/status_report.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/status.h"

void EFIAPI OnEndOfDxe(EFI_EVENT Event, void* Context) { gImageSecurity.EndOfDxeReached = TRUE; }

void EFIAPI OnSmmReadyToLock(EFI_EVENT Event, void* Context) {
  void* interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(GuidArg(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID), nullptr, &interface))) {
    return;  // not announced yet: the watch stays
  }
  (void)gBS->CloseEvent(Event);
  gImageSecurity.SmmReadyToLockEvent = nullptr;
  if (!gImageSecurity.ImageAdmittedAfterEndOfDxe) return;
  // Code from outside the firmware ran before SMRAM was locked.
  (void)ReportImageSecurityError();  // the platform stops whether or not the report could be made
  HwHalt();
}
