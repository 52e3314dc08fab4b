// The capsule processing: unwrap, hand other capsules to their handler, back up, validate, start
// the embedded drivers, apply the payloads, clean up and reset.
#include "capsule_update/capsule_processing.h"

#include "capsule_update/boot_file_system.h"
#include "capsule_update/capsule_backup.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/capsule_validation.h"
#include "capsule_update/embedded_drivers.h"
#include "capsule_update/fmp_instances.h"
#include "capsule_update/payload_update.h"
#include "capsule_update/uefi_args.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/capsule_handler.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace {

// A capsule of another kind goes to the handler installed under its GUID, if there is one.
void CallCapsuleHandler(const EFI_CAPSULE_HEADER* Capsule) {
  const EFI_GUID guid = Capsule->CapsuleGuid;
  void* interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(GuidArg(guid), nullptr, &interface)) || interface == nullptr) return;
  auto* handler = static_cast<CapsuleHandlerInterface*>(interface);
  // The handler's answer changes nothing here.
  (void)handler->ProcessCapsule(handler, const_cast<EFI_CAPSULE_HEADER*>(Capsule), Capsule->CapsuleImageSize);
}

bool BootFileSystemKnown() {
  if (gCapsule.BootFsHandle == nullptr) gCapsule.BootFsHandle = FindBootFileSystem();
  return gCapsule.BootFsHandle != nullptr;
}

// The backup is written before validation; the update goes ahead without one when it fails.
void BackUpCapsule(const EFI_CAPSULE_HEADER* Capsule) {
  if (!BootFileSystemKnown()) return;
  (void)WriteCapsuleBackup(Capsule, Capsule->CapsuleImageSize);
}

// Every payload has been handed over: the FMP instances the capsule brought go, and so do the
// backup and the capsule file, so that neither is applied again. A delete that fails is not
// fatal: the next boot applies the capsule once more.
void CleanUpAfterCapsule(EFI_FILE_PROTOCOL* CapsuleFile) {
  RemoveTransientFmp();
  if (BootFileSystemKnown()) (void)DeleteCapsuleBackup();
  if (CapsuleFile != nullptr) (void)CapsuleFile->Delete(CapsuleFile);
}

}  // namespace

void ProcessCapsuleImage(const EFI_CAPSULE_HEADER* Capsule, const CHAR16* FileName, EFI_FILE_PROTOCOL* CapsuleFile) {
  const EFI_CAPSULE_HEADER* capsule = nullptr;
  if (UnwrapCapsule(Capsule, &capsule) != CapsuleRuleNone) return;  // refused before any size is used
  if (!IsFmpCapsule(capsule)) {
    CallCapsuleHandler(capsule);
    return;
  }
  if (gCapsule.BackupBeforeApply) BackUpCapsule(capsule);

  FmpCapsuleLayout layout;
  if (ValidateFmpCapsule(capsule, &layout) != CapsuleRuleNone) return;
  StartEmbeddedDrivers(layout);
  LocateFmpHandles(&gCapsule.CurrentFmpHandles, &gCapsule.CurrentFmpCount);
  for (UINT16 k = 0; k < layout.PayloadItemCount; ++k) ApplyPayload(layout, k, FileName);
  CleanUpAfterCapsule(CapsuleFile);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
