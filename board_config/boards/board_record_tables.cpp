// The device records the boards publish.
#include "board_config/boards/board.h"

// Leading field, then the four further fields
constexpr BoardListRecord kBoardRecords[] = {
    {0, {0x00000001, 0, 0, 0}},
    {0, {0x00000101, 0, 0, 0}},
    {0, {0x00010201, 0, 0, 0}},
};
static_assert(RowCount(kBoardRecords) == kBoardRecordCount);
