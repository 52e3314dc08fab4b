// EFI_SECURITY_ARCH_PROTOCOL (PI 1.8, volume 2, chapter 12): the image loader's check of an
// image's authentication status.
#pragma once
#include "uefi/device_path.h"

// Declares a one-function interface that judges an image from an authentication status already
// computed while it was read, together with its device path.
inline constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID = {0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}};

struct EFI_SECURITY_ARCH_PROTOCOL;

using EFI_SECURITY_FILE_AUTHENTICATION_STATE = EFI_STATUS(EFIAPI*)(const EFI_SECURITY_ARCH_PROTOCOL* This,
                                                                   UINT32 AuthenticationStatus,
                                                                   const EFI_DEVICE_PATH_PROTOCOL* File);

struct EFI_SECURITY_ARCH_PROTOCOL {
  // Takes the kind of value that ReadFile and ReadSection of a firmware volume return in
  // *AuthenticationStatus; the image bytes are not passed.
  EFI_SECURITY_FILE_AUTHENTICATION_STATE FileAuthenticationState;
};
static_assert(sizeof(EFI_SECURITY_ARCH_PROTOCOL) == 8);
