/*
 * Runs the shared ConfigureBoard sequence with board type 3's profile and record storage.
 */
#include "board_config/board_config_state.h"
#include "board_config/boards/board.h"
#include "board_config/boards/configure_board.h"

EFI_STATUS EFIAPI ConfigureBoardType3() { return ConfigureBoard(kBoardType3Profile, gBoardConfig.Type3Records); }
