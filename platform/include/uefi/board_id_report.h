// The board identifier reporter: a function of the board driver whose address it publishes in a
// PCD token, so that components started later can ask for the board identifier.
#pragma once
#include "uefi/base_types.h"

// Stores the board identifier, as the platform configuration database holds it at the time of
// the call, through BoardId.
using BOARD_REPORT_ID = EFI_STATUS(EFIAPI*)(UINT16* BoardId);
