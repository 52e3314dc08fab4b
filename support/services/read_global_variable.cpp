/*
 * Reads a variable in two calls: the first, with no room, learns the size, and the second fills a
 * pool block of that size. The outputs are cleared first and set only after the second call
 * succeeds, so early returns leave them empty.
 */
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "support/services/variables.h"
#include "uefi/guids.h"
#include "uefi/status.h"

EFI_STATUS ReadGlobalVariable(const CHAR16* Name, void** Buffer, UINTN* DataSize) {
  auto* name = const_cast<CHAR16*>(Name);
  auto* guid = const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE);
  *Buffer = nullptr;
  if (DataSize != nullptr) *DataSize = 0;

  UINTN size = 0;
  EFI_STATUS status = gRT->GetVariable(name, guid, nullptr, &size, nullptr);
  // An existing variable with data cannot fit in 0 bytes, so this status is the one that leads on
  // to the allocation.
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  void* buffer = PoolAlloc(size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  status = gRT->GetVariable(name, guid, nullptr, &size, buffer);
  if (EFI_ERROR(status)) {
    gBS->FreePool(buffer);
    return status;
  }
  *Buffer = buffer;
  if (DataSize != nullptr) *DataSize = size;
  return status;
}
