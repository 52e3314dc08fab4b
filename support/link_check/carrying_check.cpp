// The entry of a driver's carrying check (cmake/DriverCarrying.cmake): the image links every
// object of the carrying whole, so it needs no references of its own; its link is the check.
#include "platform/entry.h"
#include "uefi/status.h"

DXE_ENTRY_POINT EFI_STATUS EFIAPI CarryingCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return EFI_SUCCESS;
}
