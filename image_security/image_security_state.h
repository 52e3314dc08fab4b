// Everything ImageSecurityDriver keeps for the whole boot, in one record. Nothing in it is ever
// torn down: the driver stays resident until the platform resets.
#pragma once
#include "image_security/deferred_images.h"
#include "image_security/firmware_range_table.h"
#include "image_security/security_handler_registry.h"
#include "image_security/trusted_fv_list.h"
#include "image_security/verify/image_verify_state.h"
#include "uefi/base_types.h"

struct CryptoServiceProtocol;
struct ImageMeasureProtocol;
struct PlatformImageCheckProtocol;

// Secure Boot policy slots, one per origin whose images are verified.
enum OriginPolicySlot : UINT32 {
  PolicySlotOptionRom,
  PolicySlotRemovableMedia,
  PolicySlotFixedMedia,
  PolicySlotCount,
};

struct ImageSecurityState {
  // The handlers that judge every image, in dispatch order.
  SecurityHandlerRegistry Registry;
  // Runs the Secure Boot set-up at each installation of VerificationReadyProtocol.
  EFI_EVENT ReadinessEvent;
  void* ReadinessRegistration;
  // Carries EFI_SECURITY2_ARCH_PROTOCOL and EFI_SECURITY_ARCH_PROTOCOL.
  EFI_HANDLE SecurityHandle;

  // The flash areas handed over by the earlier boot phase.
  FirmwareRangeTable RangeTable;
  // The volumes whose files count as firmware, and the watch that judges new volumes until
  // ready to boot (both events are closed then).
  TrustedFvList TrustedFvs;
  EFI_EVENT FvWatchEvent;
  void* FvWatchRegistration;
  EFI_EVENT ReadyToBootEvent;

  // The images held back until the end of DXE, and the protocol that lists them (on a handle
  // of its own).
  DeferredImageList DeferredImages;
  EFI_HANDLE DeferredImageLoadHandle;
  // Set by the end of DXE: from then on no image is held back.
  BOOLEAN EndOfDxeReached;
  // An image from outside the firmware was admitted after the end of DXE.
  BOOLEAN ImageAdmittedAfterEndOfDxe;
  EFI_EVENT EndOfDxeEvent;
  // Closed once it has run with the SMM ready-to-lock protocol present.
  EFI_EVENT SmmReadyToLockEvent;
  void* SmmReadyToLockRegistration;

  // Outside protocols, located on first use; null while they cannot be located.
  ImageMeasureProtocol* ImageMeasure;
  PlatformImageCheckProtocol* PlatformImageCheck;

  // Secure Boot, as its set-up found it at the last installation of VerificationReadyProtocol:
  // the policy of each verified origin, the first byte of SecureBoot (1 when it could not be
  // read), and the crypto service (null when it could not be located).
  UINT8 OriginPolicyTable[PolicySlotCount];
  UINT8 SecureBootEnabled;
  CryptoServiceProtocol* CryptoService;

  // The image whose headers are being read or verified.
  ImageVerifyState VerifyState;
};

extern ImageSecurityState gImageSecurity;
