/*
 * Adds newly installed firmware volumes to the trusted list until ready-to-boot. One event reports
 * new volume protocols, and its handler drains them through IsTrustedFv into the list; a second
 * event ends the watch. Both events are kept in gImageSecurity.
 */
#include "image_security/group_event.h"
#include "image_security/image_security_state.h"
#include "image_security/trusted_firmware_volumes.h"
#include "image_security/trusted_fv_list.h"
#include "support/services/protocol_watch.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/status.h"

void StartFirmwareVolumeTracking() {
  if (gImageSecurity.FvWatchEvent != nullptr) return;  // already tracking
  gImageSecurity.ReadyToBootEvent = CreateGroupEvent(EFI_EVENT_GROUP_READY_TO_BOOT, OnReadyToBootStopVolumeTracking);
  gImageSecurity.FvWatchEvent = WatchProtocol(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, OnFirmwareVolumeInstalled,
                                              &gImageSecurity.FvWatchRegistration);
}

void EFIAPI OnFirmwareVolumeInstalled(EFI_EVENT Event, void* Context) {
  for (;;) {
    EFI_HANDLE volume = nullptr;
    UINTN size = sizeof volume;
    // ByRegisterNotify returns one handle not yet seen per call, so room for one is enough, and
    // the loop runs until the call fails because one signal can stand for several installations.
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, gImageSecurity.FvWatchRegistration, &size, &volume))) {
      return;  // every installation so far is judged
    }
    if (!IsTrustedFv(volume)) continue;
    (void)TrustedFvListAppend(volume);  // a volume that cannot be listed stays untrusted
  }
}

void EFIAPI OnReadyToBootStopVolumeTracking(EFI_EVENT Event, void* Context) {
  if (gImageSecurity.FvWatchEvent != nullptr) {
    (void)gBS->CloseEvent(gImageSecurity.FvWatchEvent);
    // While this is null, StartFirmwareVolumeTracking can set up a new watch.
    gImageSecurity.FvWatchEvent = nullptr;
  }
  (void)gBS->CloseEvent(Event);
  gImageSecurity.ReadyToBootEvent = nullptr;
}
