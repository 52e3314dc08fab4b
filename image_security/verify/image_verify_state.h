// The image under verification, shared by the header check, the measurement and (with its
// digest fields) the Secure Boot verification.
#pragma once
#include "uefi/base_types.h"

struct ImageVerifyState {
  // Bytes of the image in memory: the bound of ReadImageBounded.
  UINT64 ImageByteSize;
};
