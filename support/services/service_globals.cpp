/*
 * Holds the state that the other service functions share. SupportLibInit has to run before them,
 * since most use gST, gBS or gRT without a null check.
 */
#include "support/services/service_globals.h"

EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
EFI_RUNTIME_SERVICES* gRT = nullptr;
EFI_HANDLE gImageHandle = nullptr;
SupportLazyState gSupportLazy = {nullptr, nullptr, nullptr};

void SupportLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  // A null SystemTable leaves both service pointers null rather than being dereferenced.
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  // Field by field: a whole-record store may become a call of memset.
  gSupportLazy.HobList = nullptr;
  gSupportLazy.StatusCode = nullptr;
  gSupportLazy.PcdService = nullptr;
}
