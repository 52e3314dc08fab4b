/*
 * Keeps the trusted volumes as a growing array in the driver's state, searched from the front and
 * appended to without a check for duplicates.
 */
#include "image_security/trusted_fv_list.h"

#include "image_security/image_security_state.h"
#include "support/services/pool.h"
#include "uefi/status.h"

bool IsTrustedFvListed(EFI_HANDLE Handle) {
  const TrustedFvList& list = gImageSecurity.TrustedFvs;
  for (UINTN i = 0; i < list.Count; ++i) {
    if (list.Handles[i] == Handle) return true;
  }
  return false;
}

EFI_STATUS TrustedFvListAppend(EFI_HANDLE Volume) {
  TrustedFvList& list = gImageSecurity.TrustedFvs;
  if (list.Count == list.Capacity) {
    const UINTN capacity = list.Capacity + kTrustedFvGrowth;
    void* grown = PoolRealloc(list.Count * sizeof(EFI_HANDLE), capacity * sizeof(EFI_HANDLE), list.Handles);
    if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
    // Handles and Capacity change only once the larger block exists: a full list of 10 becomes one
    // with room for 20.
    list.Handles = static_cast<EFI_HANDLE*>(grown);
    list.Capacity = capacity;
  }
  list.Handles[list.Count++] = Volume;
  return EFI_SUCCESS;
}
