// Installing the running board's hook table (BoardHookProtocol).
#pragma once
#include "uefi/protocols/board_hook.h"

// Installs Hooks as a BoardHookProtocol instance on a new handle and returns the
// InstallProtocolInterface status; EFI_INVALID_PARAMETER for a null table.
EFI_STATUS InstallBoardHooks(const BoardHookProtocol* Hooks);

// Asks the board type once per known type, in the dispatch table's order, and installs the
// table of the type the service answers; an unsupported board gets none. A failed installation
// is ignored: the driver runs on without hooks.
void InstallHooksForBoard();

// A board type and its hook table.
struct BoardDispatchRow {
  UINTN BoardType;
  const BoardHookProtocol* Hooks;
};
inline constexpr UINTN kBoardDispatchRowCount = 3;
extern const BoardDispatchRow kBoardDispatch[kBoardDispatchRowCount];
