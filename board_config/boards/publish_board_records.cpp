#include "board_config/boards/configure_board.h"
#include "board_config/pcd_tokens.h"
#include "support/pcd/pcd_service_get.h"
#include "uefi/status.h"

namespace {
// Copies the eligible records straight into the storage, as far as it has room.
void CopyBoardRecords(const BoardProfile& Board, BoardRecordList& Storage) {
  for (UINTN i = 0; i < Board.RecordCount && Storage.Count < kBoardRecordListCapacity; ++i) {
    if (!BoardRecordEligible(Board.Records[i])) continue;  // a record that is not for the list
    Storage.Records[Storage.Count++] = Board.Records[i];
  }
}

void PublishStorage(BoardRecordList& Storage) {
  (void)PcdServiceGet()->Set64(kPcdBoardRecords, reinterpret_cast<UINTN>(Storage.Records));
  (void)PcdServiceGet()->Set32(kPcdBoardRecordCount, Storage.Count);
}
}  // namespace

void PublishBoardRecords(const BoardProfile& Board, BoardRecordList& Storage) {
  // Every run publishes the same list: the storage does not keep an earlier run's records.
  Storage.Count = 0;
  if (Board.RecordPublishing == BoardRecordsCopied) {
    CopyBoardRecords(Board, Storage);
    PublishStorage(Storage);
    return;
  }
  if (EFI_ERROR(AppendBoardRecords(&Storage, Board.Records, Board.RecordCount * sizeof(BoardListRecord)))) return;
  PublishStorage(Storage);
}
