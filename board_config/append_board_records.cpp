/*
 * Filters a caller's records into a fixed-capacity list, with all checks made before the first
 * copy.
 */
#include "board_config/board_records.h"
#include "uefi/status.h"

EFI_STATUS AppendBoardRecords(BoardRecordList* List, const BoardListRecord* Source, UINTN Size) {
  if (List == nullptr || Source == nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  // The division drops a trailing partial record: 50 bytes give 2 records, 19 give none and still
  // succeed.
  UINTN sourceCount = Size / sizeof(BoardListRecord);
  if (List->Count >= kBoardRecordListCapacity || List->Count + sourceCount > kBoardRecordListCapacity) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN i = 0; i < sourceCount; ++i) {
    if (!BoardRecordEligible(Source[i])) continue;  // a record that is not for the list
    List->Records[List->Count++] = Source[i];
  }
  return EFI_SUCCESS;
}
