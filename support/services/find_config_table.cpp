#include "support/services/config_scan.h"
#include "support/services/config_table.h"
#include "uefi/status.h"

EFI_STATUS FindConfigTable(const EFI_GUID* Guid, void** Table) {
  *Table = nullptr;
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = gST->ConfigurationTable[i];
    if (GuidHalvesEqual(&entry.VendorGuid, Guid)) {
      *Table = entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
