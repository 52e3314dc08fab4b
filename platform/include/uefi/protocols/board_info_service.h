// BoardInfoService: tells the board driver which board it runs on.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID BoardInfoServiceGuid = {0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

// The board type: 1, 2 or 3 for the known boards, anything else for an unsupported one.
using BOARD_INFO_GET_BOARD_TYPE = UINTN(EFIAPI*)();

// The first field is never used; its type and the entry name are ours.
struct BoardInfoService {
  void* Reserved;
  BOARD_INFO_GET_BOARD_TYPE GetBoardType;
};
EFI_ASSERT_OFFSET(BoardInfoService, GetBoardType, 8);
static_assert(sizeof(BoardInfoService) == 16);
