// EFI_FILE_INFO, open modes and file attributes (UEFI 2.10, section 13.5).
#pragma once
#include "uefi/time.h"

inline constexpr EFI_GUID EFI_FILE_INFO_ID = {0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID EFI_FILE_SYSTEM_INFO_ID = {0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// EFI_FILE_SYSTEM_VOLUME_LABEL: the volume's label alone, a terminated CHAR16 string.
inline constexpr EFI_GUID EFI_FILE_SYSTEM_VOLUME_LABEL_ID = {0xDB47D7D3, 0xFE81, 0x11D3, {0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Open modes. CREATE is only valid together with READ and WRITE.
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// File attributes.
constexpr UINT64 EFI_FILE_READ_ONLY = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_HIDDEN = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_SYSTEM = 0x0000000000000004ULL;
constexpr UINT64 EFI_FILE_RESERVED = 0x0000000000000008ULL;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x0000000000000020ULL;
constexpr UINT64 EFI_FILE_VALID_ATTR = 0x0000000000000037ULL;

// Size counts the whole record, the zero-terminated FileName included.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[];
};
EFI_ASSERT_OFFSET(EFI_FILE_INFO, FileSize, 8);
EFI_ASSERT_OFFSET(EFI_FILE_INFO, CreateTime, 24);
EFI_ASSERT_OFFSET(EFI_FILE_INFO, ModificationTime, 56);
EFI_ASSERT_OFFSET(EFI_FILE_INFO, Attribute, 72);
EFI_ASSERT_OFFSET(EFI_FILE_INFO, FileName, 80);

// Bytes of an EFI_FILE_INFO before its FileName.
constexpr UINTN SIZE_OF_EFI_FILE_INFO = __builtin_offsetof(EFI_FILE_INFO, FileName);

// EFI_FILE_SYSTEM_INFO: the volume, with its zero-terminated VolumeLabel.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[];
};
EFI_ASSERT_OFFSET(EFI_FILE_SYSTEM_INFO, VolumeSize, 16);
EFI_ASSERT_OFFSET(EFI_FILE_SYSTEM_INFO, VolumeLabel, 36);

constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = __builtin_offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel);
