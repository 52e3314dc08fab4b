/*
 * Frees each entry's copies before the array that points to them, then clears the caller's pointer
 * and count so a repeated call frees nothing.
 */
#include "board_config/override_list.h"
#include "support/services/service_globals.h"

void FreeOverrideList(MergedOverrideEntry** List, UINTN* Count) {
  if (List == nullptr || Count == nullptr) return;
  if (MergedOverrideEntry* entries = *List; entries != nullptr) {
    // Only the first *Count entries are read, which lets CopyTable pass a partly filled array.
    for (UINTN i = *Count; i > 0; --i) {
      MergedOverrideEntry& entry = entries[i - 1];
      if (entry.Records != nullptr) gBS->FreePool(entry.Records);
      gBS->FreePool(entry.Guid);
      gBS->FreePool(entry.Name);
    }
    gBS->FreePool(entries);
  }
  *List = nullptr;
  *Count = 0;
}
