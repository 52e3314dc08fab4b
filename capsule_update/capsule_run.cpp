// A capsule run, step by step in the order of its sources.
#include "capsule_update/capsule_run.h"

#include "capsule_update/boot_file_system.h"
#include "capsule_update/capsule_backup.h"
#include "capsule_update/capsule_files.h"
#include "capsule_update/capsule_processing.h"
#include "capsule_update/capsule_report.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/capsule_validation.h"
#include "capsule_update/flash_update_record.h"
#include "capsule_update/fmp_instances.h"
#include "capsule_update/uefi_args.h"
#include "support/services/hob.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace {

// A capsule HOB hands over the capsule at BaseAddress, of which Length bytes are memory. One
// too short for those fields, or whose capsule claims more than that memory, is passed over.
void ProcessCapsuleHob(const EFI_HOB_GENERIC_HEADER* Header) {
  if (Header->HobLength < sizeof(EFI_HOB_UEFI_CAPSULE)) return;
  const auto* hob = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE*>(Header);
  const auto* capsule = reinterpret_cast<const EFI_CAPSULE_HEADER*>(static_cast<UINTN>(hob->BaseAddress));
  if (CheckCapsuleInMemory(capsule, hob->Length) != CapsuleRuleNone) return;
  gCapsule.BackupBeforeApply = TRUE;
  ProcessCapsuleImage(capsule, nullptr, nullptr);
}

// Every capsule HOB of the list, in list order. The walk ends at the end-of-list HOB, and at a
// HOB whose HobLength cannot hold its header, which would stall it.
void ProcessCapsuleHobs(const EFI_HOB_GENERIC_HEADER* List) {
  for (const auto* hob = reinterpret_cast<const UINT8*>(List);;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return;
    if (header->HobType == EFI_HOB_TYPE_UEFI_CAPSULE) ProcessCapsuleHob(header);
    hob += header->HobLength;
  }
}

// The backup file left by an interrupted update is applied again, without a new backup. One
// that holds less than its capsule (nothing, at the extreme) was torn while it was being
// written: it is deleted, and the device keeps the image it had.
void ApplyBackupFile() {
  if (gCapsule.BootFsHandle == nullptr) gCapsule.BootFsHandle = FindBootFileSystem();
  if (gCapsule.BootFsHandle == nullptr) return;
  void* backup = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadCapsuleBackup(&backup, &size))) return;  // none, or unreadable
  if (backup != nullptr && CheckCapsuleInMemory(backup, size) == CapsuleRuleNone) {
    gCapsule.BackupBeforeApply = FALSE;
    ProcessCapsuleImage(static_cast<const EFI_CAPSULE_HEADER*>(backup), nullptr, nullptr);
  } else {
    (void)DeleteCapsuleBackup();  // a torn backup that stayed would be offered on every boot
  }
  if (backup != nullptr) (void)gBS->FreePool(backup);
}

// True when OsIndications asks for file delivery; the request is then cleared, so that the
// directory is looked at once per request. False, with the variable untouched, when it cannot
// be read, does not ask, or cannot be written back.
bool TakeFileDeliveryRequest() {
  UINT64 indications = 0;
  UINTN size = sizeof(indications);
  UINT32 attributes = 0;
  if (EFI_ERROR(gRT->GetVariable(NameArg(u"OsIndications"), GuidArg(EFI_GLOBAL_VARIABLE), &attributes, &size,
                                 &indications))) {
    return false;
  }
  if ((indications & EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED) == 0) return false;
  indications &= ~EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED;
  return !EFI_ERROR(
      gRT->SetVariable(NameArg(u"OsIndications"), GuidArg(EFI_GLOBAL_VARIABLE), attributes, size, &indications));
}

void ProcessRequestedCapsuleFiles() {
  gCapsule.CapsuleFsHandle = FindBootFileSystem();
  if (gCapsule.CapsuleFsHandle != nullptr) ProcessCapsuleFiles(gCapsule.CapsuleFsHandle);
}

void ReleaseFmpSnapshot() {
  if (gCapsule.InitialFmpHandles != nullptr) (void)gBS->FreePool(gCapsule.InitialFmpHandles);
  gCapsule.InitialFmpHandles = nullptr;
  gCapsule.InitialFmpCount = 0;
}

// A capsule file of a deferred kind goes to the flash-update agent after a warm reset; without
// the record the agent would find nothing, so then there is no reset.
void HandOverDeferredFile() {
  if (gCapsule.PendingFlashName == nullptr) return;
  if (EFI_ERROR(WriteFlashUpdateRecord())) return;
  gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
}

}  // namespace

void EFIAPI OnCapsuleTrigger(EFI_EVENT Event, void* Context) {
  LocateFmpHandles(&gCapsule.InitialFmpHandles, &gCapsule.InitialFmpCount);
  // An FMP capsule ends in a cold reset: what follows runs on the boot after it.
  if (const EFI_HOB_GENERIC_HEADER* hobs = HobListGet(); hobs != nullptr) {
    ProcessCapsuleHobs(hobs);
    ApplyBackupFile();
  }
  if (TakeFileDeliveryRequest()) ProcessRequestedCapsuleFiles();
  WriteReportCounters();
  ReleaseFmpSnapshot();
  HandOverDeferredFile();
}
