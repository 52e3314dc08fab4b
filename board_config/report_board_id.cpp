#include "board_config/report_board_id.h"
#include "board_config/pcd_tokens.h"
#include "support/pcd/pcd_service_get.h"
#include "uefi/board_id_report.h"
#include "uefi/status.h"

// Callers reach it through the published address, by this type.
static_assert(__is_same(decltype(&ReportBoardId), BOARD_REPORT_ID));

EFI_STATUS EFIAPI ReportBoardId(UINT16* BoardId) {
  if (BoardId == nullptr) return EFI_INVALID_PARAMETER;
  *BoardId = PcdServiceGet()->Get16(kPcdBoardId);
  return EFI_SUCCESS;
}
