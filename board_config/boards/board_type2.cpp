/*
 * Runs the shared ConfigureBoard sequence with board type 2's profile and record storage.
 */
#include "board_config/board_config_state.h"
#include "board_config/boards/board.h"
#include "board_config/boards/configure_board.h"

EFI_STATUS EFIAPI ConfigureBoardType2() { return ConfigureBoard(kBoardType2Profile, gBoardConfig.Type2Records); }
