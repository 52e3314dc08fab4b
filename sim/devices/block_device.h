// EFI_BLOCK_IO_PROTOCOL and EFI_BLOCK_IO2_PROTOCOL over a range of a disk's blocks: the whole
// disk, or one partition (a logical partition whose block 0 is the partition's first block).
// The media are read-only: the disk's content is its partition tables, the rest reads as
// zeros, and writes are refused with EFI_WRITE_PROTECTED. Block I/O 2 requests complete at
// once; a request with an event signals it.
#pragma once
#include "sim/devices/device_interfaces.h"
#include "sim/devices/disk_image.h"
#include "uefi/protocols/block_io2.h"

namespace sim {

class BlockDevice {
 public:
  // Serves `blocks` blocks of `disk` from `firstBlock` on; `disk` must outlive the device.
  BlockDevice(DeviceInterfaces& interfaces, const DiskImage& disk, EFI_LBA firstBlock, UINT64 blocks, bool removable,
              bool logicalPartition, UINT32 mediaId);
  ~BlockDevice();
  BlockDevice(const BlockDevice&) = delete;
  BlockDevice& operator=(const BlockDevice&) = delete;

  EFI_BLOCK_IO_PROTOCOL* BlockIo() { return &blockIo_; }
  EFI_BLOCK_IO2_PROTOCOL* BlockIo2() { return &blockIo2_; }
  const EFI_BLOCK_IO_MEDIA& Media() const { return media_; }

  // The members' checks, in the order UEFI gives them: media, buffer, size, range.
  EFI_STATUS ReadBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, void* buffer) const;
  EFI_STATUS WriteBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, const void* buffer) const;
  // Completes the request; with a token's event, its TransactionStatus is set and the event signalled.
  EFI_STATUS ReadBlocksEx(UINT32 mediaId, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token, UINTN bufferSize,
                          void* buffer) const;
  EFI_STATUS WriteBlocksEx(UINT32 mediaId, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token, UINTN bufferSize,
                           const void* buffer) const;
  EFI_STATUS FlushBlocksEx(EFI_BLOCK_IO2_TOKEN* token) const;

 private:
  EFI_STATUS CheckRequest(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, const void* buffer) const;
  EFI_STATUS Complete(EFI_BLOCK_IO2_TOKEN* token, EFI_STATUS status) const;

  DeviceInterfaces& interfaces_;
  const DiskImage& disk_;
  EFI_LBA firstBlock_;
  EFI_BLOCK_IO_MEDIA media_{};
  EFI_BLOCK_IO_PROTOCOL blockIo_{};
  EFI_BLOCK_IO2_PROTOCOL blockIo2_{};
};

}  // namespace sim
