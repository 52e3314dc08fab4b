// Everything CapsuleUpdateDriver keeps for the whole boot, in one record. All fields are zero at
// load; the entry point records the image handle, a capsule run fills the rest.
#pragma once
#include "uefi/base_types.h"

struct ProgressDisplayProtocol;

struct CapsuleDriverState {
  // The driver's own image handle: parent of the drivers embedded in capsules.
  EFI_HANDLE ImageHandle;

  // True once a run handed a capsule HOB over, false once it applied the backup file: FMP
  // capsules are written to the backup file before they are applied while it is true.
  BOOLEAN BackupBeforeApply;

  // File system of the boot device that holds the backup file; found on first need, then kept.
  EFI_HANDLE BootFsHandle;
  // File system whose \EFI\UpdateCapsule the current run reads; looked up again in every run.
  EFI_HANDLE CapsuleFsHandle;

  // Handles that carried the firmware management protocol when the run began (pool array).
  EFI_HANDLE* InitialFmpHandles;
  UINTN InitialFmpCount;
  // Handles that carry it once a capsule's embedded drivers ran (pool array), for one capsule.
  EFI_HANDLE* CurrentFmpHandles;
  UINTN CurrentFmpCount;

  // The capsule file of a deferred kind that the flash-update agent takes after a warm reset:
  // a pool copy of its name, and its size.
  CHAR16* PendingFlashName;
  UINT32 PendingFlashSize;

  // Index of the next Capsule#### report, 0 to 100.
  UINT16 NextReportIndex;

  // The progress display located before the last SetImage, the title and argument of the last
  // ProgressStart, and two cells that belong to the display (never read or written here).
  ProgressDisplayProtocol* ProgressDisplay;
  const CHAR16* ProgressTitle;
  UINTN ProgressArgument;
  UINT64 ProgressContext1;
  UINT64 ProgressContext2;
};

extern CapsuleDriverState gCapsule;
