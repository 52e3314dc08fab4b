// EFI_DEFERRED_IMAGE_LOAD_PROTOCOL (UEFI 2.10, chapter 32): the images held back before the end
// of DXE, enumerated by index for the boot manager.
#pragma once
#include "uefi/device_path.h"

inline constexpr EFI_GUID EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID = {0x15853D7C, 0x3DDF, 0x43E0, {0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C}};

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL;

using EFI_DEFERRED_IMAGE_INFO = EFI_STATUS(EFIAPI*)(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                                                    EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image,
                                                    UINTN* ImageSize, BOOLEAN* BootOption);

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_DEFERRED_IMAGE_INFO GetImageInfo;
};
static_assert(sizeof(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL) == 8);
