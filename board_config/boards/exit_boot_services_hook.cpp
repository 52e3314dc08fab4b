#include "board_config/boards/board.h"
#include "uefi/status.h"

EFI_STATUS EFIAPI ExitBootServicesHook() { return EFI_SUCCESS; }
