// The system configuration table (EFI_SYSTEM_TABLE.ConfigurationTable).
#pragma once
#include "uefi/base_types.h"

// The first entry whose VendorGuid equals Guid: EFI_SUCCESS with its VendorTable in *Table, or
// EFI_NOT_FOUND with *Table null.
// Carried by ImageSecurityDriver, BoardConfigDriver.
EFI_STATUS FindConfigTable(const EFI_GUID* Guid, void** Table);

// The same lookup giving the VendorTable directly; null when no entry matches.
// Carried by ImageSecurityDriver.
void* FindConfigTablePtr(const EFI_GUID* Guid);
