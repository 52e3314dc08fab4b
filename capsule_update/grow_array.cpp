// The growable array behind the directory listing.
#include "capsule_update/grow_array.h"

#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {

constexpr UINT32 kInitialCapacity = 800;
constexpr UINT32 kElementSize = sizeof(void*);
constexpr UINT32 kGrowthStep = 50;

// The buffer of an array of Capacity bytes: one element more, for the closing element.
UINT8* AllocateElements(UINT64 Capacity, UINT32 ElementSize) {
  return static_cast<UINT8*>(PoolAllocZeroed(Capacity + ElementSize));
}

// Builds the larger buffer before touching the array's fields, so a failed allocation leaves them
// unchanged. With eight-byte elements the first growth goes from 800 to 800 + 50 * 8 = 1200 bytes.
EFI_STATUS Grow(GrowArray* Array) {
  const UINT64 capacity = UINT64{Array->Capacity} + UINT64{Array->GrowthStep} * Array->ElementSize;
  // Keeps the capacity plus the closing element within 32 bits, so the cast to UINT32 below loses
  // nothing.
  if (capacity > 0xFFFFFFFFull - Array->ElementSize) return EFI_OUT_OF_RESOURCES;
  UINT8* data = AllocateElements(capacity, Array->ElementSize);
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Array->Used != 0) MemCopy(data, Array->Data, Array->Used);
  (void)gBS->FreePool(Array->Data);
  Array->Data = data;
  Array->Capacity = static_cast<UINT32>(capacity);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS GrowArrayCreate(GrowArray* Array) {
  Array->Data = AllocateElements(kInitialCapacity, kElementSize);
  Array->Capacity = Array->Data != nullptr ? kInitialCapacity : 0;
  Array->Used = 0;
  Array->ElementSize = kElementSize;
  Array->GrowthStep = kGrowthStep;
  return Array->Data != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS GrowArrayAppend(GrowArray* Array, const void* Element) {
  // Equality is enough because Used and Capacity both move in whole elements: with eight-byte
  // elements the 101st append finds Used at 800 and grows first.
  if (Array->Used == Array->Capacity) {
    if (EFI_STATUS s = Grow(Array); EFI_ERROR(s)) return s;
  }
  MemCopy(Array->Data + Array->Used, Element, Array->ElementSize);
  Array->Used += Array->ElementSize;
  return EFI_SUCCESS;
}

// Used stays put, so a later append overwrites this element, and a growth does not copy it.
void GrowArrayClose(GrowArray* Array, const void* Element) {
  MemCopy(Array->Data + Array->Used, Element, Array->ElementSize);
}
