// A growable array of equal-sized elements in pool memory, grown by a fixed step. Its buffer
// always keeps one element more than its capacity, so that a closing element still fits when
// the array can grow no further.
#pragma once
#include "uefi/base_types.h"

struct GrowArray {
  UINT8* Data;         // the elements, packed; pool memory
  UINT32 Capacity;     // bytes of elements the array holds before it grows
  UINT32 Used;         // bytes in use
  UINT32 ElementSize;  // bytes per element
  UINT32 GrowthStep;   // elements added to the capacity when the array is full
};

// The listing's array: room for 100 eight-byte elements, growing by 50. EFI_OUT_OF_RESOURCES
// (and no data) when its buffer cannot be had.
EFI_STATUS GrowArrayCreate(GrowArray* Array);

// Appends a copy of one element, growing the array when it is full. EFI_OUT_OF_RESOURCES when
// it cannot grow: the array is then as it was.
EFI_STATUS GrowArrayAppend(GrowArray* Array, const void* Element);

// Stores Element behind the used bytes, in the slot kept for it, without counting it as used.
void GrowArrayClose(GrowArray* Array, const void* Element);
