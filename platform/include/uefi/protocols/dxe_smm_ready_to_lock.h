// EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL (PI 1.8, volume 4): installed with a null interface when
// SMRAM is about to be locked; only its installation carries meaning.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID = {0x60FF8964, 0xE906, 0x41D0, {0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E}};
