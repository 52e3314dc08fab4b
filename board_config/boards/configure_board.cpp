#include "board_config/boards/configure_board.h"
#include "board_config/override_list.h"
#include "board_config/override_publish.h"
#include "board_config/pcd_tokens.h"
#include "board_config/report_board_id.h"
#include "board_config/setup_volatile_data.h"
#include "board_config/slot_presence.h"
#include "support/pcd/pcd_service_get.h"
#include "uefi/status.h"

// The statuses of the PCD sets are not looked at: the consumers read the tokens later, and a
// failed set leaves them as the platform had them.
namespace {

// The merged list lives only for this run; the arrays it publishes stay for the rest of boot.
EFI_STATUS BuildAndPublishOverrides(const BoardProfile& Board) {
  MergedOverrideEntry* list = nullptr;
  UINTN count = 0;
  MergeSelectedTables(Board, ReadSelectionFacts(), &list, &count);
  EFI_STATUS status = PublishOverrides(list, count);
  FreeOverrideList(&list, &count);
  return status;
}

void PublishSlotPresence() { (void)PcdServiceGet()->SetBool(kPcdSlotCardPresent, SlotCardPresent() ? TRUE : FALSE); }

void PublishBoardIdReporter() {
  (void)PcdServiceGet()->Set64(kPcdReportBoardIdAddress, reinterpret_cast<UINTN>(&ReportBoardId));
}

void PublishNvmeRootPorts(const BoardProfile& Board) {
  (void)PcdServiceGet()->Set8(kPcdFirstNvmeRootPort, Board.FirstNvmeRootPort);
  if (Board.SecondNvmeRootPort != 0) (void)PcdServiceGet()->Set8(kPcdSecondNvmeRootPort, Board.SecondNvmeRootPort);
}

void CopyPlatformPointer() {
  void* pointer = PcdServiceGet()->GetPtr(kPcdPlatformPointer);
  (void)PcdServiceGet()->Set64(kPcdPlatformPointerCopy, reinterpret_cast<UINTN>(pointer));
}

}  // namespace

EFI_STATUS ConfigureBoard(const BoardProfile& Board, BoardRecordList& Storage) {
  // Without the database there is no board identifier to select by, nothing to publish through,
  // and no fact to write: rewriting Setup with zeros would lose what it holds.
  if (PcdServiceGet() == nullptr) return EFI_SUCCESS;
  (void)BuildAndPublishOverrides(Board);  // what memory allowed is published
  PublishBoardRecords(Board, Storage);
  PublishSlotPresence();
  PublishBoardIdReporter();
  PublishNvmeRootPorts(Board);
  CopyPlatformPointer();
  UpdateSetupVolatileData();
  return EFI_SUCCESS;
}
