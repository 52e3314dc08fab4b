// CapsuleTriggerProtocol: its installation tells the capsule driver that the platform is ready
// for capsule processing. Nothing calls into it, so any interface (or none) will do.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID CapsuleTriggerProtocolGuid = {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};
