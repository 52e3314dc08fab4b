// ImageSecurityDriver: answers the image loader for every image the firmware is about to load,
// holds back what does not come from the firmware until the end of DXE, and hands images and
// partition tables to the platform's measurement service. The entry point wires everything in
// this order and returns; the work happens when the loader asks and when the events below fire.
#include "image_security/deferred_images.h"
#include "image_security/firmware_range_table.h"
#include "image_security/group_event.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "image_security/security_handler_registry.h"
#include "image_security/security_protocols.h"
#include "image_security/trusted_firmware_volumes.h"
#include "image_security/verification_ready.h"
#include "platform/entry.h"
#include "support/services/hob.h"
#include "support/services/protocol_watch.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/status.h"

// No step's failure changes the result: the driver stays and does what it could set up.
DXE_ENTRY_POINT EFI_STATUS EFIAPI ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SupportLibInit(ImageHandle, SystemTable);
  (void)HobListGet();  // cached for the range table and the firmware-volume HOBs

  // Trusted firmware volumes: the range table, then a judgement of every volume installed
  // until ready to boot, starting now with those already there.
  ImportFirmwareRangeTable();
  StartFirmwareVolumeTracking();

  // The first handlers stand before the protocols exist, so the first image the loader
  // presents is already checked and measured.
  (void)AddSecurityHandler(PlatformImageCheckHandler, SecOpPathCheck | SecOpVerifyImage);
  WatchVerificationReady();
  (void)AddSecurityHandler(ImageMeasurementHandler, SecOpImageRequired | SecOpMeasureImage);

  (void)InstallSecurityProtocols();
  (void)InstallDeferredImageLoadProtocol();

  // The deferral window: images from outside the firmware wait for the end of DXE, and one
  // admitted before the SMM lock stops the platform when the lock is announced.
  gImageSecurity.EndOfDxeEvent = CreateGroupEvent(EFI_END_OF_DXE_EVENT_GROUP_GUID, OnEndOfDxe);
  gImageSecurity.SmmReadyToLockEvent = WatchProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, OnSmmReadyToLock,
                                                     &gImageSecurity.SmmReadyToLockRegistration);
  return EFI_SUCCESS;
}
