#include "image_security/trusted_fv_list.h"

#include "image_security/image_security_state.h"

bool IsTrustedFvListed(EFI_HANDLE Handle) {
  const TrustedFvList& list = gImageSecurity.TrustedFvs;
  for (UINTN i = 0; i < list.Count; ++i) {
    if (list.Handles[i] == Handle) return true;
  }
  return false;
}
