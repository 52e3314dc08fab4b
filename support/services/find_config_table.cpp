/*
 * The scan reads gST, so SupportLibInit must have recorded a system table first.
 */
#include "support/services/config_scan.h"
#include "support/services/config_table.h"
#include "uefi/status.h"

EFI_STATUS FindConfigTable(const EFI_GUID* Guid, void** Table) {
  const EFI_CONFIGURATION_TABLE* entry = ConfigTableScan(Guid);
  *Table = entry != nullptr ? entry->VendorTable : nullptr;
  // The entry decides the status, so a match whose VendorTable is null still gives EFI_SUCCESS.
  return entry != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}
