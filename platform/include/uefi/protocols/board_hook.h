// BoardHookProtocol: the installed board's table of three hooks, called at PCI enumeration
// complete, at ready to boot and at exit boot services.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID BoardHookProtocolGuid = {0x78DBCABF, 0xC544, 0x4E6F, {0xAF, 0x3A, 0x71, 0x17, 0xD9, 0x42, 0x4E, 0xD1}};

using BOARD_HOOK = EFI_STATUS(EFIAPI*)();

struct BoardHookProtocol {
  BOARD_HOOK OnPciEnumerationComplete;  // slot 0
  BOARD_HOOK OnReadyToBoot;             // slot 1
  BOARD_HOOK OnExitBootServices;        // slot 2
};
EFI_ASSERT_OFFSET(BoardHookProtocol, OnReadyToBoot, 8);
EFI_ASSERT_OFFSET(BoardHookProtocol, OnExitBootServices, 16);
static_assert(sizeof(BoardHookProtocol) == 24);
