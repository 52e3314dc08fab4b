// EFI_LOAD_FILE_PROTOCOL (UEFI 2.10, section 13.1): a device that hands out a file by its
// device path, such as a network boot or a firmware load-file path.
#pragma once
#include "uefi/device_path.h"

inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOAD_FILE_PROTOCOL;

// A null Buffer asks for the size in *BufferSize (EFI_BUFFER_TOO_SMALL).
using EFI_LOAD_FILE = EFI_STATUS(EFIAPI*)(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                          BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);
