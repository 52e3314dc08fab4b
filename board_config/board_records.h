// Board record lists: 20-byte device records a board publishes through a PCD pair (the
// storage's address and the number of records in it). Each board type has its own storage.
#pragma once
#include "uefi/base_types.h"

// A record is taken into a list only when its leading field is 0.
struct BoardListRecord {
  UINT32 Leading;
  UINT32 Fields[4];
};
static_assert(sizeof(BoardListRecord) == 20);

inline constexpr UINT32 kBoardRecordListCapacity = 8;

struct BoardRecordList {
  BoardListRecord Records[kBoardRecordListCapacity];
  UINT32 Count;
};

// Whether a source record belongs in a list.
constexpr bool BoardRecordEligible(const BoardListRecord& Record) { return Record.Leading == 0; }

// Appends the eligible records among the Size / 20 records of Source to List, in order.
// EFI_INVALID_PARAMETER, with nothing copied, for a null List or Source, a Size of 0, a list
// already holding kBoardRecordListCapacity records, or one whose count plus every source record
// (eligible or not) would exceed that capacity.
EFI_STATUS AppendBoardRecords(BoardRecordList* List, const BoardListRecord* Source, UINTN Size);
