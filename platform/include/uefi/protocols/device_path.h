// EFI_DEVICE_PATH_PROTOCOL on a handle (UEFI 2.10, section 10.2).
#pragma once
#include "uefi/device_path.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
