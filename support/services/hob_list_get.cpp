#include "support/services/config_table.h"
#include "support/services/hob.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"

EFI_HOB_GENERIC_HEADER* HobListGet() {
  if (gSupportLazy.HobList == nullptr) {
    void* list = nullptr;
    FindConfigTable(&EFI_HOB_LIST_GUID, &list);  // leaves null when absent: a later call retries
    gSupportLazy.HobList = static_cast<EFI_HOB_GENERIC_HEADER*>(list);
  }
  return gSupportLazy.HobList;
}
