#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"

void* PoolRealloc(UINTN OldSize, UINTN NewSize, void* OldBuffer) {
  // Allocating before anything is freed is what leaves OldBuffer intact on failure.
  void* buffer = PoolAllocZeroed(NewSize);
  if (buffer == nullptr || OldBuffer == nullptr) return buffer;
  // Growing 16 to 24 bytes copies 16 and leaves 8 zero; shrinking 24 to 16 copies 16.
  UINTN keep = OldSize < NewSize ? OldSize : NewSize;
  if (keep != 0 && buffer != OldBuffer) MemCopy(buffer, OldBuffer, keep);
  gBS->FreePool(OldBuffer);
  return buffer;
}
