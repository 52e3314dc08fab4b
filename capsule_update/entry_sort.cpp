// The order of the capsule directory's entries and the partition sort that applies it.
#include "capsule_update/entry_sort.h"

#include "capsule_update/file_name_compare.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/file_info.h"

namespace {

void SwapElements(UINT8* First, UINT8* Second, UINTN ElementSize, void* Scratch) {
  if (First == Second) return;
  if (Scratch != nullptr) {
    MemCopy(Scratch, First, ElementSize);
    MemCopy(First, Second, ElementSize);
    MemCopy(Second, Scratch, ElementSize);
    return;
  }
  for (UINTN i = 0; i < ElementSize; ++i) {
    const UINT8 byte = First[i];
    First[i] = Second[i];
    Second[i] = byte;
  }
}

// Moves the elements that compare at most equal to the last one before it, then the last one
// behind them; returns its new position.
UINTN Partition(UINT8* Base, UINTN Count, UINTN ElementSize, EntryCompare Compare, void* Scratch) {
  UINT8* pivot = Base + (Count - 1) * ElementSize;
  UINTN store = 0;
  for (UINTN i = 0; i + 1 < Count; ++i) {
    UINT8* element = Base + i * ElementSize;
    if (Compare(element, pivot) <= 0) {
      SwapElements(element, Base + store * ElementSize, ElementSize, Scratch);
      ++store;
    }
  }
  SwapElements(pivot, Base + store * ElementSize, ElementSize, Scratch);
  return store;
}

bool IsParentEntry(const CHAR16* Name) { return Name[0] == u'.' && Name[1] == u'.' && Name[2] == u'\0'; }

bool IsDirectory(const EFI_FILE_INFO* Entry) { return (Entry->Attribute & EFI_FILE_DIRECTORY) != 0; }

}  // namespace

void QuickSortEntries(void* Base, UINTN Count, UINTN ElementSize, EntryCompare Compare, void* Scratch) {
  auto* base = static_cast<UINT8*>(Base);
  while (Count >= 2) {
    const UINTN store = Partition(base, Count, ElementSize, Compare, Scratch);
    const UINTN behind = Count - store - 1;
    // The two sides are sorted independently, so taking the smaller one first changes nothing
    // in the result; it bounds the recursion.
    if (store <= behind) {
      if (store >= 2) QuickSortEntries(base, store, ElementSize, Compare, Scratch);
      base += (store + 1) * ElementSize;
      Count = behind;
    } else {
      if (behind >= 2) QuickSortEntries(base + (store + 1) * ElementSize, behind, ElementSize, Compare, Scratch);
      Count = store;
    }
  }
}

void SortEntries(void* Base, UINTN Count, UINTN ElementSize) {
  // Without a scratch element the swaps go byte by byte: the order is the same.
  void* scratch = PoolAllocZeroed(ElementSize);
  QuickSortEntries(Base, Count, ElementSize, CompareDirEntries, scratch);
  if (scratch != nullptr) (void)gBS->FreePool(scratch);
}

INTN CompareDirEntries(const void* First, const void* Second) {
  const EFI_FILE_INFO* a = *static_cast<const EFI_FILE_INFO* const*>(First);
  const EFI_FILE_INFO* b = *static_cast<const EFI_FILE_INFO* const*>(Second);
  if (IsParentEntry(a->FileName)) return -1;
  if (IsParentEntry(b->FileName)) return 1;
  if (IsDirectory(a) && !IsDirectory(b)) return -1;
  if (IsDirectory(b) && !IsDirectory(a)) return 1;
  return CompareFileNames(a->FileName, b->FileName);
}
