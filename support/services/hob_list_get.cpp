#include "support/services/config_scan.h"
#include "support/services/hob.h"
#include "uefi/guids.h"

EFI_HOB_GENERIC_HEADER* HobListGet() {
  // Left null when absent, so that a later call looks again.
  if (gSupportLazy.HobList == nullptr) {
    const EFI_CONFIGURATION_TABLE* entry = ConfigTableScan(&EFI_HOB_LIST_GUID);
    if (entry != nullptr) gSupportLazy.HobList = static_cast<EFI_HOB_GENERIC_HEADER*>(entry->VendorTable);
  }
  return gSupportLazy.HobList;
}
