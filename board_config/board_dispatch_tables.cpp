// Which hook table each board type installs, in the order the board type is asked for.
#include "board_config/board_hooks.h"
#include "board_config/board_info.h"
#include "board_config/boards/board.h"

// Board type, its hook table
constexpr BoardDispatchRow kBoardDispatch[] = {
    {kBoardType3, &kBoardType3Hooks},
    {kBoardType1, &kBoardType1Hooks},
    {kBoardType2, &kBoardType2Hooks},
};
static_assert(sizeof(kBoardDispatch) / sizeof(kBoardDispatch[0]) == kBoardDispatchRowCount);
