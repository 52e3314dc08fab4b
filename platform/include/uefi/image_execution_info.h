// The Image Execution Information Table (UEFI 2.10, chapter 32): the configuration table,
// under EFI_IMAGE_SECURITY_DATABASE_GUID, that records what Secure Boot found for each image
// it examined.
#pragma once
#include "uefi/base_types.h"

using EFI_IMAGE_EXECUTION_ACTION = UINT32;

// Action: the authentication result in the low three bits, EFI_IMAGE_EXECUTION_INITIALIZED
// on top when the image was started all the same.
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTHENTICATION = 0x00000007;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_UNTESTED = 0x00000000;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED = 0x00000001;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED = 0x00000002;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND = 0x00000003;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND = 0x00000004;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_POLICY_FAILED = 0x00000005;
constexpr EFI_IMAGE_EXECUTION_ACTION EFI_IMAGE_EXECUTION_INITIALIZED = 0x00000008;

// Records are packed one after the other at any byte offset, so this record is packed; read
// its fields through the unaligned helpers when its address is taken. Each record is followed
// by its variable parts, InfoSize covering the whole record:
//   CHAR16 Name[]                         zero-terminated, one zero character when none
//   EFI_DEVICE_PATH_PROTOCOL DevicePath   the image's path, end node included
//   EFI_SIGNATURE_LIST Signature          optional, up to InfoSize
#pragma pack(push, 1)
struct EFI_IMAGE_EXECUTION_INFO {
  EFI_IMAGE_EXECUTION_ACTION Action;
  UINT32 InfoSize;
};
#pragma pack(pop)
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO) == 8);

// Followed by NumberOfImages records of EFI_IMAGE_EXECUTION_INFO.
struct EFI_IMAGE_EXECUTION_INFO_TABLE {
  UINTN NumberOfImages;
};
static_assert(sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE) == 8);
