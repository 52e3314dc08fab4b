// EFI_TCG_PROTOCOL (the TCG EFI protocol of TPM 1.2): only its presence is looked at, so its
// interface is left opaque.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_TCG_PROTOCOL_GUID = {0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}};

struct EFI_TCG_PROTOCOL;
