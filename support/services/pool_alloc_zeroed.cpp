/*
 * Clears the block after PoolAlloc succeeds; a failed allocation passes through as null,
 * untouched.
 */
#include "support/primitives/memory.h"
#include "support/services/pool.h"

void* PoolAllocZeroed(UINTN Size) {
  void* buffer = PoolAlloc(Size);
  if (buffer != nullptr && Size != 0) MemZero(buffer, Size);
  return buffer;
}
