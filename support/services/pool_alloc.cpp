/*
 * Allocates through gBS, which SupportLibInit must have set; an error status of any kind becomes
 * null.
 */
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

void* PoolAlloc(UINTN Size) {
  void* buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &buffer))) return nullptr;
  return buffer;
}
