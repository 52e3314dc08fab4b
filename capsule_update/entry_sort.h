// Ordering directory entries: the parent entry first, then directories, then files by name
// (case-insensitive, base name before extension).
#pragma once
#include "uefi/base_types.h"

using EntryCompare = INTN (*)(const void* First, const void* Second);

// Sorts Count elements of ElementSize bytes at Base with CompareDirEntries (the elements are
// EFI_FILE_INFO pointers).
void SortEntries(void* Base, UINTN Count, UINTN ElementSize);

// A partition sort with the last element as pivot, not stable. Swaps go through Scratch (one
// element), or byte by byte when it is null. Recursion takes the smaller side only, so its depth
// stays below log2(Count).
void QuickSortEntries(void* Base, UINTN Count, UINTN ElementSize, EntryCompare Compare, void* Scratch);

// Negative, 0 or positive: ".." before everything, directories before files, then by
// CompareFileNames. Each argument points at an EFI_FILE_INFO pointer.
INTN CompareDirEntries(const void* First, const void* Second);
