/*
 * Binds board type 1's profile and record storage to the shared hook.
 */
#include "board_config/board_config_state.h"
#include "board_config/boards/board.h"
#include "board_config/boards/configure_board.h"

EFI_STATUS EFIAPI ConfigureBoardType1() { return ConfigureBoard(kBoardType1Profile, gBoardConfig.Type1Records); }
