/*
 * Null can also mean a matching entry whose VendorTable is null; FindConfigTable tells the two
 * apart.
 */
#include "support/services/config_scan.h"
#include "support/services/config_table.h"

void* FindConfigTablePtr(const EFI_GUID* Guid) {
  const EFI_CONFIGURATION_TABLE* entry = ConfigTableScan(Guid);
  return entry != nullptr ? entry->VendorTable : nullptr;
}
