#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

// The pool type is fixed: these drivers copy only into boot-services data.
void* PoolAllocCopy(UINTN Size, const void* Source) {
  void* buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &buffer))) return nullptr;
  if (buffer != nullptr && Size != 0 && buffer != Source) MemCopy(buffer, Source, Size);
  return buffer;
}
