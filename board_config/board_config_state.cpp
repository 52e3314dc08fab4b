/*
 * Holds the driver's one state object and zeroes it whole.
 */
#include "board_config/board_config_state.h"
#include "support/primitives/memory.h"

BoardConfigState gBoardConfig;

void BoardConfigStateInit() { MemZero(&gBoardConfig, sizeof(gBoardConfig)); }
