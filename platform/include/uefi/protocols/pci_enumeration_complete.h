// EFI_PCI_ENUMERATION_COMPLETE protocol (PI 1.8, volume 5): installed with a null interface
// once the PCI bus has been enumerated and its resources assigned.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_PCI_ENUMERATION_COMPLETE_GUID = {0x30CFE3E7, 0x3DE1, 0x4586, {0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93}};
