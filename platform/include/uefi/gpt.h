// The GUID partition table and the protective MBR in front of it (UEFI 2.10, section 5).
#pragma once
#include "uefi/table_header.h"

// Partition type GUIDs.
inline constexpr EFI_GUID EFI_PART_TYPE_EFI_SYSTEM_PART_GUID = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
inline constexpr EFI_GUID EFI_PART_TYPE_LEGACY_MBR_GUID = {0x024DEE41, 0x33E7, 0x11D3, {0x9D, 0x69, 0x00, 0x08, 0xC7, 0x81, 0xF3, 0x9F}};

// "EFI PART", the header's signature.
constexpr UINT64 EFI_PTAB_HEADER_ID = 0x5452415020494645ULL;
constexpr UINT32 EFI_PTAB_HEADER_REVISION = 0x00010000;
// The bytes of the header that its HeaderSize and CRC32 cover; the rest of its block is zero.
constexpr UINT32 EFI_PTAB_HEADER_SIZE = 92;

// Lives in LBA 1 (primary) and in the last LBA (backup).
struct EFI_PARTITION_TABLE_HEADER {
  EFI_TABLE_HEADER Header;
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
};
EFI_ASSERT_OFFSET(EFI_PARTITION_TABLE_HEADER, MyLBA, 24);
EFI_ASSERT_OFFSET(EFI_PARTITION_TABLE_HEADER, DiskGUID, 56);
EFI_ASSERT_OFFSET(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA, 72);
EFI_ASSERT_OFFSET(EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32, 88);

struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;  // inclusive
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
EFI_ASSERT_OFFSET(EFI_PARTITION_ENTRY, StartingLBA, 32);
EFI_ASSERT_OFFSET(EFI_PARTITION_ENTRY, PartitionName, 56);
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);

// Partition entry attribute bits.
constexpr UINT64 EFI_PARTITION_ATTRIBUTE_REQUIRED = 0x1;
constexpr UINT64 EFI_PARTITION_ATTRIBUTE_NO_BLOCK_IO = 0x2;
constexpr UINT64 EFI_PARTITION_ATTRIBUTE_LEGACY_BIOS_BOOTABLE = 0x4;

// Legacy MBR in LBA 0; on a GPT disk it is the protective MBR, one record of type 0xEE that
// covers the whole disk.
constexpr UINT16 MBR_SIGNATURE = 0xAA55;
constexpr UINT8 PMBR_GPT_PARTITION = 0xEE;

#pragma pack(push, 1)
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartingCHS[3];
  UINT8 OSType;
  UINT8 EndingCHS[3];
  UINT8 StartingLBA[4];  // little-endian
  UINT8 SizeInLBA[4];    // little-endian
};

struct MASTER_BOOT_RECORD {
  UINT8 BootCode[440];
  UINT8 UniqueMBRDiskSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD PartitionRecord[4];
  UINT16 Signature;
};
#pragma pack(pop)
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);
EFI_ASSERT_OFFSET(MASTER_BOOT_RECORD, PartitionRecord, 446);
static_assert(sizeof(MASTER_BOOT_RECORD) == 512);
