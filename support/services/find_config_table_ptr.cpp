#include "support/primitives/memory.h"
#include "support/services/config_table.h"
#include "support/services/service_globals.h"

void* FindConfigTablePtr(const EFI_GUID* Guid) {
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = gST->ConfigurationTable[i];
    if (MemCompare(&entry.VendorGuid, Guid, sizeof(EFI_GUID)) == 0) return entry.VendorTable;
  }
  return nullptr;
}
