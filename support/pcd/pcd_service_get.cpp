/*
 * Caches the located protocol in the shared gSupportLazy; a failed lookup stores nothing, so the
 * next call tries again. gBS must be set before the first call.
 */
#include "support/pcd/pcd_service_get.h"
#include "support/services/service_globals.h"
#include "uefi/boot_services.h"
#include "uefi/status.h"

PCD_SERVICE_PROTOCOL* PcdServiceGet() {
  if (gSupportLazy.PcdService == nullptr) {
    void* protocol = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID*>(&PCD_SERVICE_PROTOCOL_GUID), nullptr, &protocol))) {
      return nullptr;
    }
    gSupportLazy.PcdService = static_cast<PCD_SERVICE_PROTOCOL*>(protocol);
  }
  return gSupportLazy.PcdService;
}
