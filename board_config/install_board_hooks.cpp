#include "board_config/board_hooks.h"
#include "board_config/board_info.h"
#include "board_config/service_args.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

EFI_STATUS InstallBoardHooks(const BoardHookProtocol* Hooks) {
  if (Hooks == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE handle = nullptr;  // a new handle
  // The table is constant: its consumers only call through it.
  return gBS->InstallProtocolInterface(&handle, GuidArg(BoardHookProtocolGuid), EFI_NATIVE_INTERFACE,
                                       const_cast<BoardHookProtocol*>(Hooks));
}

void InstallHooksForBoard() {
  // The service answers the same each time, so at most one row matches.
  for (const BoardDispatchRow& row : kBoardDispatch) {
    if (GetBoardType() != row.BoardType) continue;  // another board's table
    (void)InstallBoardHooks(row.Hooks);             // without hooks the notifications find none
  }
}
