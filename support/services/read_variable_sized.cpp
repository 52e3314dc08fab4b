#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "support/services/variables.h"
#include "uefi/status.h"

EFI_STATUS ReadVariableSized(const CHAR16* Name, const EFI_GUID* Guid, UINTN* DataSize, void** Buffer) {
  auto* name = const_cast<CHAR16*>(Name);
  auto* guid = const_cast<EFI_GUID*>(Guid);
  // Without a buffer, a leftover size from the caller would claim room that does not exist; 0
  // makes GetVariable report the size needed.
  if (*Buffer == nullptr) *DataSize = 0;
  EFI_STATUS status = gRT->GetVariable(name, guid, nullptr, DataSize, *Buffer);
  if (status != EFI_BUFFER_TOO_SMALL) return status;

  // GetVariable has set the size needed.
  if (*Buffer != nullptr) gBS->FreePool(*Buffer);
  *Buffer = PoolAlloc(*DataSize);
  // *DataSize still holds the size needed here, although there is no buffer.
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  return gRT->GetVariable(name, guid, nullptr, DataSize, *Buffer);
}
