// The board identifier reporter whose address the board hooks publish (BOARD_REPORT_ID).
#pragma once
#include "uefi/base_types.h"

// Stores the board identifier as the platform configuration database holds it now and returns
// EFI_SUCCESS; EFI_INVALID_PARAMETER, storing nothing, for a null BoardId.
EFI_STATUS EFIAPI ReportBoardId(UINT16* BoardId);
