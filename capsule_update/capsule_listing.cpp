// Reading a directory into a sorted list of its entries.
#include "capsule_update/capsule_listing.h"

#include "capsule_update/entry_sort.h"
#include "capsule_update/grow_array.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {

enum EntryRead { EntryReadOne, EntryReadEnd };

// The next entry of the directory in a new pool record, which the caller owns; EntryReadEnd at
// the end of the directory, on an error and when the record cannot be allocated. *Size is the
// record's size as the last Read reported it, within the record.
EntryRead ReadEntry(EFI_FILE_PROTOCOL* Directory, EFI_FILE_INFO** Entry, UINTN* Size) {
  UINTN size = 0;
  if (Directory->Read(Directory, &size, nullptr) != EFI_BUFFER_TOO_SMALL || size == 0) return EntryReadEnd;
  auto* entry = static_cast<EFI_FILE_INFO*>(PoolAlloc(size));
  if (entry == nullptr) return EntryReadEnd;
  const UINTN allocated = size;
  if (EFI_ERROR(Directory->Read(Directory, &size, entry)) || size == 0) {
    (void)gBS->FreePool(entry);
    return EntryReadEnd;
  }
  *Entry = entry;
  *Size = size < allocated ? size : allocated;
  return EntryReadOne;
}

// The record holds its fixed part and a FileName that is not empty and ends inside it:
// everything after this reads the name up to its terminator.
bool EntryIsWhole(const EFI_FILE_INFO* Entry, UINTN Size) {
  if (Size < SIZE_OF_EFI_FILE_INFO) return false;
  const UINTN nameChars = (Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  // An empty name would open the directory itself, which the file pass would then delete.
  if (nameChars == 0 || Entry->FileName[0] == u'\0') return false;
  for (UINTN i = 1; i < nameChars; ++i) {
    if (Entry->FileName[i] == u'\0') return true;
  }
  return false;
}

bool IsLeftOut(const EFI_FILE_INFO* Entry) {
  const bool self = Entry->FileName[0] == u'.' && Entry->FileName[1] == u'\0';
  return self || (Entry->Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) != 0;
}

}  // namespace

EFI_FILE_INFO** ListCapsuleFiles(EFI_FILE_PROTOCOL* Directory) {
  GrowArray array;
  if (EFI_ERROR(GrowArrayCreate(&array))) return nullptr;  // an empty listing
  EFI_FILE_INFO* entry = nullptr;
  UINTN size = 0;
  while (ReadEntry(Directory, &entry, &size) == EntryReadOne) {
    if (!EntryIsWhole(entry, size) || IsLeftOut(entry)) {
      (void)gBS->FreePool(entry);
      continue;
    }
    if (EFI_ERROR(GrowArrayAppend(&array, &entry))) {
      (void)gBS->FreePool(entry);  // no room for it: the listing ends with what it holds
      break;
    }
  }
  SortEntries(array.Data, array.Used / array.ElementSize, array.ElementSize);
  EFI_FILE_INFO* const end = nullptr;
  GrowArrayClose(&array, &end);
  return reinterpret_cast<EFI_FILE_INFO**>(array.Data);
}
