// Everything ImageSecurityDriver keeps for the whole boot, in one record. Nothing in it is ever
// torn down: the driver stays resident until the platform resets.
#pragma once
#include "image_security/verify/image_verify_state.h"
#include "uefi/base_types.h"

struct ImageSecurityState {
  // The image whose headers are being read or verified.
  ImageVerifyState VerifyState;
};

extern ImageSecurityState gImageSecurity;
