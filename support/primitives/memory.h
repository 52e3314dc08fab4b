// Byte and word operations on memory. No state, no allocation, no error reports: a caller that
// needs a guard (null pointer, zero length) applies it before the call. Safe at any TPL.
#pragma once
#include "uefi/base_types.h"

// Copies Length bytes and returns Destination. Overlapping ranges are handled: a source that
// starts below the destination and overlaps it is copied byte by byte from the end.
void* MemCopy(void* Destination, const void* Source, UINTN Length);

// Stores Value into each of Length bytes; returns Buffer.
void* MemFill(void* Buffer, UINTN Length, UINT8 Value);

// Zeroes Length bytes; returns Buffer.
void* MemZero(void* Buffer, UINTN Length);

// Store Value into Count consecutive 32-bit or 64-bit elements of a suitably aligned buffer;
// return Buffer.
void* MemFill32(void* Buffer, UINTN Count, UINT32 Value);
void* MemFill64(void* Buffer, UINTN Count, UINT64 Value);

// First differing byte of First minus that of Second, both unsigned (-255..255); 0 when equal.
INTN MemCompare(const void* First, const void* Second, UINTN Length);

// The same equality answer as MemCompare, a 64-bit word at a time. On a difference the result
// is First's byte minus Second's, both taken as signed 8-bit values; callers use only whether
// it is zero. A Length of 0 gives 0.
INTN MemCompareByWords(const void* First, const void* Second, UINTN Length);
