/*
 * Answers the board type through a service pointer cached in gBoardConfig.
 */
#include "board_config/board_info.h"
#include "board_config/board_config_state.h"
#include "board_config/service_args.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {
BoardInfoService* BoardInfoGet() {
  if (gBoardConfig.BoardInfo == nullptr) {
    void* interface = nullptr;
    // A failed lookup leaves the cache null, so the next call tries again.
    if (EFI_ERROR(gBS->LocateProtocol(GuidArg(BoardInfoServiceGuid), nullptr, &interface))) return nullptr;
    gBoardConfig.BoardInfo = static_cast<BoardInfoService*>(interface);
  }
  return gBoardConfig.BoardInfo;
}
}  // namespace

UINTN GetBoardType() {
  BoardInfoService* service = BoardInfoGet();
  // An instance installed without an interface or an operation cannot answer.
  if (service == nullptr || service->GetBoardType == nullptr) return kBoardTypeUnsupported;
  // The service's value is passed on unfiltered, even when it is none of the known types.
  return service->GetBoardType();
}
