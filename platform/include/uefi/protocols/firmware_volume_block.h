// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL (PI 1.8, volume 3, section 3.4.2): block access to the
// storage of one firmware volume. EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL is the same interface
// under the same GUID.
#pragma once
#include "uefi/fv.h"

// Declares access to the storage beneath a firmware volume, addressed by block number and byte
// offset within the block. GetBlockSize gives the geometry that Read, Write and EraseBlocks depend
// on, and the attributes report or change the access state.
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID = {0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}};
// Looking up either name finds the same interface, so no second lookup is needed as a fallback.
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;

// Ends the (Lba, NumOfLba) pairs of EraseBlocks.
constexpr EFI_LBA EFI_LBA_LIST_TERMINATOR = 0xFFFFFFFFFFFFFFFFULL;

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;
using EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;

using EFI_FVB_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                   EFI_FVB_ATTRIBUTES_2* Attributes);
using EFI_FVB_SET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                   EFI_FVB_ATTRIBUTES_2* Attributes);
using EFI_FVB_GET_PHYSICAL_ADDRESS = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                         EFI_PHYSICAL_ADDRESS* Address);
using EFI_FVB_GET_BLOCK_SIZE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba,
                                                   UINTN* BlockSize, UINTN* NumberOfBlocks);
using EFI_FVB_READ = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba,
                                         UINTN Offset, UINTN* NumBytes, UINT8* Buffer);
using EFI_FVB_WRITE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba,
                                          UINTN Offset, UINTN* NumBytes, UINT8* Buffer);
// Variable arguments: (EFI_LBA StartingLba, UINTN NumOfLba) pairs, then EFI_LBA_LIST_TERMINATOR.
using EFI_FVB_ERASE_BLOCKS = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, ...);

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_FVB_GET_ATTRIBUTES GetAttributes;
  EFI_FVB_SET_ATTRIBUTES SetAttributes;
  EFI_FVB_GET_PHYSICAL_ADDRESS GetPhysicalAddress;
  // *NumberOfBlocks counts the consecutive blocks from Lba on that share this size; block sizes
  // may differ further along the volume.
  EFI_FVB_GET_BLOCK_SIZE GetBlockSize;
  // A transfer stops at the end of its block, with *NumBytes set to what was really read. With
  // 4096-byte blocks, offset 4000 leaves room for 96 bytes.
  EFI_FVB_READ Read;
  // Flash has to be erased before it is written, so EraseBlocks comes first.
  EFI_FVB_WRITE Write;
  // Variable arguments are not converted to the expected type: pass full 64-bit values, since a
  // plain int leaves the upper half undefined.
  EFI_FVB_ERASE_BLOCKS EraseBlocks;
  // The volume this one was unpacked from, or null.
  EFI_HANDLE ParentHandle;
};
EFI_ASSERT_OFFSET(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress, 16);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle, 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL) == 64);
