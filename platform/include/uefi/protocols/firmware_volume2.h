// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI 1.8, volume 3, section 3.4.1): files and sections of one
// firmware volume.
#pragma once
#include "uefi/fv.h"

// Declares access to a firmware volume by file and section instead of by raw block. A caller walks
// the volume with GetNextFile, giving it a key buffer of KeySize bytes, and passes the NameGuid it
// gets back to ReadFile or ReadSection. Writing takes an array of EFI_FV_WRITE_FILE_DATA and a
// write policy to WriteFile. The attribute constants describe the state of the whole volume, and a
// separate set describes a single file.
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_WRITE_POLICY = UINT32;

// EFI_FV_ATTRIBUTES bits (the low bits follow the volume block attributes).
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_DISABLE_CAP = 0x0000000000000001ULL;
// CAP bits tell which states the volume can be switched to, STATUS bits which state it is in now.
// A value of 0x7 in the read bits means reading is enabled and can be turned both off and on.
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_ENABLE_CAP = 0x0000000000000002ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_STATUS = 0x0000000000000004ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_DISABLE_CAP = 0x0000000000000008ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_ENABLE_CAP = 0x0000000000000010ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_STATUS = 0x0000000000000020ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_LOCK_CAP = 0x0000000000000040ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_LOCK_STATUS = 0x0000000000000080ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_POLICY_RELIABLE = 0x0000000000000100ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_LOCK_CAP = 0x0000000000001000ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_LOCK_STATUS = 0x0000000000002000ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_LOCK_CAP = 0x0000000000004000ULL;
constexpr EFI_FV_ATTRIBUTES EFI_FV2_WRITE_LOCK_STATUS = 0x0000000000008000ULL;
// A five-bit number in bits 16 to 20, not a flag: mask it, then shift right by 16. 0x00040000
// gives 4, an alignment of 16 bytes.
constexpr EFI_FV_ATTRIBUTES EFI_FV2_ALIGNMENT = 0x00000000001F0000ULL;
// Alignment field values: 2 to the power of the field, here 8 bytes.
constexpr EFI_FV_ATTRIBUTES EFI_FV2_ALIGNMENT_8 = 0x0000000000030000ULL;

// EFI_FV_FILE_ATTRIBUTES bits.
constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_ALIGNMENT = 0x0000001F;
// File flags sit above the alignment field, which is in bits 0 to 4 here and needs no shift,
// unlike the volume's. 0x103 is a fixed file with alignment field 3.
constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_FIXED = 0x00000100;
constexpr EFI_FV_FILE_ATTRIBUTES EFI_FV_FILE_ATTRIB_MEMORY_MAPPED = 0x00000200;

constexpr EFI_FV_WRITE_POLICY EFI_FV_UNRELIABLE_WRITE = 0x00000000;
// Asks that a power failure during the write does not corrupt the volume; usable only where
// EFI_FV2_WRITE_POLICY_RELIABLE is set.
constexpr EFI_FV_WRITE_POLICY EFI_FV_RELIABLE_WRITE = 0x00000001;

// One file for WriteFile, which takes NumberOfFiles of these in a row. A BufferSize of 0 deletes
// the named file instead of writing an empty one.
struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID* NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;
  UINT32 BufferSize;
};
EFI_ASSERT_OFFSET(EFI_FV_WRITE_FILE_DATA, FileAttributes, 12);
// BufferSize ends at 28; the four bytes of tail padding keep the pointers of the next array
// element aligned.
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 32);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// Volume attributes.
using EFI_FV_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
using EFI_FV_SET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);

// Files and sections. A *Buffer of null on entry makes the volume allocate the buffer.
using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                             void** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                             EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                                             UINT32* AuthenticationStatus);
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                                                UINTN SectionInstance, void** Buffer, UINTN* BufferSize,
                                                UINT32* AuthenticationStatus);
using EFI_FV_WRITE_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA* FileData);
// Key is an opaque buffer of KeySize bytes, zero-filled to start the walk.
using EFI_FV_GET_NEXT_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, void* Key,
                                                 EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);

// Volume information.
using EFI_FV_GET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                            const EFI_GUID* InformationType, UINTN* BufferSize, void* Buffer);
using EFI_FV_SET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                            const EFI_GUID* InformationType, UINTN BufferSize,
                                            const void* Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  // *FileType is a filter on entry and the type found on return, so set it again before each call
  // or the walk narrows to the last type seen. Key must be the same buffer throughout, unmodified
  // between calls.
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Read this before allocating the key buffer; the size is the volume driver's choice.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
EFI_ASSERT_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize, 48);
// KeySize takes bytes 48 to 51, and pointer alignment leaves 52 to 55 unused.
EFI_ASSERT_OFFSET(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle, 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
