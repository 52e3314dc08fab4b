// ImageSecurityDriver's entry point.
#include "platform/entry.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

DXE_ENTRY_POINT EFI_STATUS EFIAPI ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  SupportLibInit(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
