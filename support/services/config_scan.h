// The configuration-table scan. HobListGet carries its own copy, since not every driver that
// walks HOBs carries FindConfigTable.
#pragma once
#include "support/services/guid_halves.h"
#include "support/services/service_globals.h"

// The first entry named Guid (compared as two 64-bit halves), or null.
inline const EFI_CONFIGURATION_TABLE* ConfigTableScan(const EFI_GUID* Guid) {
  for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = gST->ConfigurationTable[i];
    if (GuidHalvesEqual(&entry.VendorGuid, Guid)) return &entry;
  }
  return nullptr;
}
