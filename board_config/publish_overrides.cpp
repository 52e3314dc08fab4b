/*
 * Hands the merged override records over to their consumers. Each list entry is matched by name to
 * a row of kOverridePublications, its records are copied, and the copy's address and record count
 * are stored under that row's two tokens.
 */
#include "board_config/override_publish.h"
#include "support/pcd/pcd_service_get.h"
#include "support/primitives/memory.h"
#include "support/primitives/string.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {
// The first match in table order wins. The result points into the constant table, so the caller
// has nothing to free.
const OverridePublication* PublicationOf(const CHAR16* Name) {
  UINTN length = Str16Length(Name);
  for (const OverridePublication& publication : kOverridePublications) {
    if (Str16CompareN(Name, publication.Name, length) == 0) return &publication;
  }
  return nullptr;
}
}  // namespace

EFI_STATUS PublishOverrides(const MergedOverrideEntry* List, UINTN Count) {
  EFI_STATUS status = EFI_SUCCESS;
  if (List == nullptr) return status;
  for (UINTN i = 0; i < Count; ++i) {
    const MergedOverrideEntry& entry = List[i];
    if (!OverrideEntryHasRecords(entry)) continue;  // an entry without records is never published
    const OverridePublication* publication = PublicationOf(entry.Name);
    if (publication == nullptr) continue;  // a variable without a PCD pair
    UINTN bytes = entry.Count * sizeof(SetupOverrideRecord);
    void* records = nullptr;
    // The consumer gets a separate array because FreeOverrideList frees the list's own, which
    // would leave the published address dangling.
    status = gBS->AllocatePool(EfiBootServicesData, bytes, &records);
    if (EFI_ERROR(status)) return status;
    MemCopy(records, entry.Records, bytes);
    // The consumers read the pair later; nobody acts on a set's status.
    (void)PcdServiceGet()->Set64(publication->RecordsToken, reinterpret_cast<UINTN>(records));
    (void)PcdServiceGet()->Set64(publication->CountToken, entry.Count);
  }
  return status;
}
