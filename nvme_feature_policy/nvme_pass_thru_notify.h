// The notification of the EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL watch.
#pragma once
#include "uefi/base_types.h"

// Takes the next controller that received the protocol (at most one per run) and, when it is
// the board's drive, aligns its feature 0xD8 with Setup, then tells the EC and the board's pad
// the resulting mode. Every failing step ends the run with no further effect.
void EFIAPI NvmePassThruNotify(EFI_EVENT Event, void* Context);
