// EFI_SECURITY2_ARCH_PROTOCOL (PI 1.8, volume 2, chapter 12): the image loader's check of an
// image by its device path, its file buffer, or both.
#pragma once
#include "uefi/device_path.h"

inline constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID = {0x94AB2F58, 0x1438, 0x4EF1, {0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68}};

struct EFI_SECURITY2_ARCH_PROTOCOL;

// FileBuffer is null for a check by device path alone; BootPolicy is TRUE for a boot option.
using EFI_SECURITY2_FILE_AUTHENTICATION = EFI_STATUS(EFIAPI*)(const EFI_SECURITY2_ARCH_PROTOCOL* This,
                                                              const EFI_DEVICE_PATH_PROTOCOL* File,
                                                              void* FileBuffer, UINTN FileSize,
                                                              BOOLEAN BootPolicy);

struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_SECURITY2_FILE_AUTHENTICATION FileAuthentication;
};
static_assert(sizeof(EFI_SECURITY2_ARCH_PROTOCOL) == 8);
