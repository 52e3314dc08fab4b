#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

void* PoolAllocCopy(EFI_MEMORY_TYPE PoolType, UINTN Size, const void* Source) {
  void* buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(PoolType, Size, &buffer))) return nullptr;
  // With Size 0 the copy is skipped and Source is never read, so it may then be null.
  if (buffer != nullptr && Size != 0 && buffer != Source) MemCopy(buffer, Source, Size);
  return buffer;
}
