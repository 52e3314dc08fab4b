// Hand-off block types (PI 1.8, volume 3, chapter 5).
#pragma once
#include "uefi/base_types.h"
#include "uefi/memory.h"

// Fixes the in-memory layout of the records in a hand-off block list. A reader starts at the
// handoff table, uses HobType to choose the matching struct, and adds HobLength to the current
// address to reach the next record, until it meets the end-of-list type. Each specific struct
// begins with the generic header, which is what lets one pointer be viewed either way. The size
// assertions stop the build if a changed field shifts a layout.
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
constexpr UINT16 EFI_HOB_TYPE_LOAD_PEIM_UNUSED = 0x000A;
constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// Every HOB starts with this header; HobLength covers the whole HOB and is a multiple of 8.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// Phase handoff information table: the first HOB of every list.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;
constexpr UINT32 BOOT_WITH_FULL_CONFIGURATION = 0x00;

// GUID extension: the data follows the header.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  // The payload starts at offset 24 and its size follows from HobLength: 20 bytes of data give 44,
  // rounded up to 48, so a reader computes 24 bytes, padding included.
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);

struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);

struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  // One byte at offset 28; three bytes of padding follow so that FvName lands on 32.
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
EFI_ASSERT_OFFSET(EFI_HOB_FIRMWARE_VOLUME3, FvName, 32);
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);

// Field for field the same layout as EFI_HOB_FIRMWARE_VOLUME, so only HobType tells the two apart.
struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24);
