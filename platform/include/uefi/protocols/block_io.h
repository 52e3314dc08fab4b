// EFI_BLOCK_IO_PROTOCOL and EFI_BLOCK_IO_MEDIA (UEFI 2.10, section 13.9).
#pragma once
#include "uefi/base_types.h"

// Defines the blocking block-device interface: a table of function pointers plus a pointer to the
// media description. A caller finds the table by its GUID, reads Media for the block size, the
// last block and the current MediaId, then passes that MediaId with each read or write so that the
// driver can detect a changed medium. Revision tells which of the later media fields may be read.
inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
// Major revision in the high 16 bits, minor in the low: 2 and 31 give 0x0002001F.
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = (2u << 16) | 31u;

// The last three fields exist from revisions 2 and 3 on.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  // Ends at offset 9; three padding bytes bring BlockSize to 12.
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // The last valid address, not a count: 2047 with 512-byte blocks means 2048 blocks, or 1 MiB.
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
EFI_ASSERT_OFFSET(EFI_BLOCK_IO_MEDIA, RemovableMedia, 4);
EFI_ASSERT_OFFSET(EFI_BLOCK_IO_MEDIA, BlockSize, 12);
EFI_ASSERT_OFFSET(EFI_BLOCK_IO_MEDIA, LastBlock, 24);
EFI_ASSERT_OFFSET(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock, 40);
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

struct EFI_BLOCK_IO_PROTOCOL;

using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, void* Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, void* Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
EFI_ASSERT_OFFSET(EFI_BLOCK_IO_PROTOCOL, Media, 8);
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
