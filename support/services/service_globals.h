// What an image's entry point records: its handle and the system table with its boot-services
// and runtime-services pointers. Every service-access operation reads them.
#pragma once
#include "uefi/system_table.h"

extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
extern EFI_RUNTIME_SERVICES* gRT;
extern EFI_HANDLE gImageHandle;

// Records the handle and the tables, and empties the interfaces and lists located on first
// use, so the image starts from nothing cached.
// Carried by every driver.
void SupportLibInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

struct EFI_HOB_GENERIC_HEADER;
struct EFI_STATUS_CODE_PROTOCOL;
struct PCD_SERVICE_PROTOCOL;

// Pointers located on first use and kept until the platform resets. A lookup that finds
// nothing leaves its slot null, so a later call tries again.
struct SupportLazyState {
  EFI_HOB_GENERIC_HEADER* HobList;
  EFI_STATUS_CODE_PROTOCOL* StatusCode;
  PCD_SERVICE_PROTOCOL* PcdService;
};
extern SupportLazyState gSupportLazy;
