// PlatformImageCheckProtocol: lets the platform veto an image by its device path alone.
#pragma once
#include "uefi/device_path.h"

inline constexpr EFI_GUID PlatformImageCheckProtocolGuid = {0x38D65EC3, 0x8F39, 0x4660, {0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75}};

// The verdict that refuses an image (with status EFI_SUCCESS); any other value lets it pass.
constexpr UINT32 PlatformImageCheckRefused = 1;

struct PlatformImageCheckProtocol;

using PLATFORM_IMAGE_CHECK_PATH = EFI_STATUS(EFIAPI*)(PlatformImageCheckProtocol* This,
                                                      const EFI_DEVICE_PATH_PROTOCOL* File, UINT32* Verdict);

// Entry 0 is never called; the entry names are ours.
struct PlatformImageCheckProtocol {
  void* Reserved;
  PLATFORM_IMAGE_CHECK_PATH CheckImagePath;
};
EFI_ASSERT_OFFSET(PlatformImageCheckProtocol, CheckImagePath, 8);
static_assert(sizeof(PlatformImageCheckProtocol) == 16);
