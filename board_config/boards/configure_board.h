// The slot-0 hook that every board type runs with its own profile and record storage.
#pragma once
#include "board_config/board_records.h"
#include "board_config/boards/board_profile.h"
#include "board_config/setup_override.h"

// Builds, publishes and frees the board's merged override list, publishes its device records,
// its board facts in PCDs and the platform facts in SetupVolatileData and Setup, in that order.
// Every step runs whatever the earlier ones reported; the result is always EFI_SUCCESS.
EFI_STATUS ConfigureBoard(const BoardProfile& Board, BoardRecordList& Storage);

// Merges the tables the board's profile selects for Facts into the list, in order.
void MergeSelectedTables(const BoardProfile& Board, const SelectionFacts& Facts, MergedOverrideEntry** List,
                         UINTN* Count);

// Publishes the board's device records through Storage, which starts empty at every run, and
// the PCD pair that points at it.
void PublishBoardRecords(const BoardProfile& Board, BoardRecordList& Storage);
