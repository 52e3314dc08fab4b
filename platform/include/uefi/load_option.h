// Boot#### load options (UEFI 2.10, section 3.1.3). EFI_LOAD_OPTION is laid out without
// padding and has variable parts, so it is read and written by offset:
//   0  UINT32  Attributes
//   4  UINT16  FilePathListLength (bytes of FilePathList)
//   6  CHAR16  Description[] (terminated)
//   .  EFI_DEVICE_PATH_PROTOCOL FilePathList[] (FilePathListLength bytes)
//   .  UINT8   OptionalData[] (the rest of the variable)
#pragma once
#include "uefi/base_types.h"

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// Offset of Description.
constexpr UINTN EFI_LOAD_OPTION_DESCRIPTION_OFFSET = 6;
