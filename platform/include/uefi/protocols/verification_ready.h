// VerificationReadyProtocol: its installation tells the image-security driver to set up
// Secure Boot verification. Nothing calls into it, so any interface (or none) will do.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID VerificationReadyProtocolGuid = {0x3AA83745, 0x9454, 0x4F7A, {0xA7, 0xC0, 0x90, 0xDB, 0xD0, 0x2F, 0xAB, 0x8E}};
