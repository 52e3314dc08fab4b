/*
 * Presents a run of blocks of a disk image as a read-only device through the Block I/O and Block
 * I/O 2 protocols. Callers hold only a protocol pointer; the thunks pass it to WithDevice, whose
 * lambda receives the BlockDevice to act on. The constructor registers both protocols and the
 * destructor removes them. They share one media_, and the Ex requests run the plain ones to the
 * end before reporting through Complete.
 */
#include "sim/devices/block_device.h"

#include "sim/core/boot.h"

namespace sim {
namespace {

// There is no device state to restore, so a reset just succeeds, and the verification flag is
// ignored.
EFI_STATUS EFIAPI ResetThunk(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN) {
  return WithDevice<&DeviceInterfaces::blockIo>("BlockIo.Reset", This, [](BlockDevice&) { return EFI_SUCCESS; });
}

EFI_STATUS EFIAPI ReadBlocksThunk(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                  void* Buffer) {
  return WithDevice<&DeviceInterfaces::blockIo>(
      "BlockIo.ReadBlocks", This, [&](BlockDevice& d) { return d.ReadBlocks(MediaId, Lba, BufferSize, Buffer); });
}

EFI_STATUS EFIAPI WriteBlocksThunk(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                   void* Buffer) {
  return WithDevice<&DeviceInterfaces::blockIo>(
      "BlockIo.WriteBlocks", This, [&](BlockDevice& d) { return d.WriteBlocks(MediaId, Lba, BufferSize, Buffer); });
}

// Writes are refused, so there is never anything to flush.
EFI_STATUS EFIAPI FlushBlocksThunk(EFI_BLOCK_IO_PROTOCOL* This) {
  return WithDevice<&DeviceInterfaces::blockIo>("BlockIo.FlushBlocks", This, [](BlockDevice&) { return EFI_SUCCESS; });
}

EFI_STATUS EFIAPI ResetExThunk(EFI_BLOCK_IO2_PROTOCOL* This, BOOLEAN) {
  return WithDevice<&DeviceInterfaces::blockIo2>("BlockIo2.Reset", This, [](BlockDevice&) { return EFI_SUCCESS; });
}

EFI_STATUS EFIAPI ReadBlocksExThunk(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                    EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer) {
  return WithDevice<&DeviceInterfaces::blockIo2>("BlockIo2.ReadBlocksEx", This, [&](BlockDevice& d) {
    return d.ReadBlocksEx(MediaId, Lba, Token, BufferSize, Buffer);
  });
}

EFI_STATUS EFIAPI WriteBlocksExThunk(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                     EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer) {
  return WithDevice<&DeviceInterfaces::blockIo2>("BlockIo2.WriteBlocksEx", This, [&](BlockDevice& d) {
    return d.WriteBlocksEx(MediaId, Lba, Token, BufferSize, Buffer);
  });
}

EFI_STATUS EFIAPI FlushBlocksExThunk(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token) {
  return WithDevice<&DeviceInterfaces::blockIo2>("BlockIo2.FlushBlocksEx", This,
                                                 [&](BlockDevice& d) { return d.FlushBlocksEx(Token); });
}

}  // namespace

BlockDevice::BlockDevice(DeviceInterfaces& interfaces, const DiskImage& disk, EFI_LBA firstBlock, UINT64 blocks,
                         bool removable, bool logicalPartition, UINT32 mediaId)
    : interfaces_(interfaces), disk_(disk), firstBlock_(firstBlock) {
  // Callers compare against this id: a request that carries another one is answered with
  // EFI_MEDIA_CHANGED.
  media_.MediaId = mediaId;
  media_.RemovableMedia = removable ? TRUE : FALSE;
  media_.MediaPresent = TRUE;
  media_.LogicalPartition = logicalPartition ? TRUE : FALSE;
  // Has to agree with WriteBlocks, which refuses every write.
  media_.ReadOnly = TRUE;
  media_.WriteCaching = FALSE;
  media_.BlockSize = disk.Layout().blockSize;
  media_.IoAlign = 0;
  // The last block is inclusive and counted from the device's own start: 100 blocks give 99.
  // `blocks` must be at least 1, as 0 would wrap around.
  media_.LastBlock = blocks - 1;
  media_.LowestAlignedLba = 0;
  media_.LogicalBlocksPerPhysicalBlock = 1;
  media_.OptimalTransferLengthGranularity = 0;

  blockIo_.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  // Both protocols point into this object, and the tables hold the addresses of its members, so it
  // must stay at one address while registered.
  blockIo_.Media = &media_;
  blockIo_.Reset = ResetThunk;
  blockIo_.ReadBlocks = ReadBlocksThunk;
  blockIo_.WriteBlocks = WriteBlocksThunk;
  blockIo_.FlushBlocks = FlushBlocksThunk;

  blockIo2_.Media = &media_;
  blockIo2_.Reset = ResetExThunk;
  blockIo2_.ReadBlocksEx = ReadBlocksExThunk;
  blockIo2_.WriteBlocksEx = WriteBlocksExThunk;
  blockIo2_.FlushBlocksEx = FlushBlocksExThunk;

  // Registration comes after the structures are filled in, so a registered protocol has its
  // function pointers and media set.
  interfaces_.blockIo.Add(&blockIo_, *this);
  try {
    interfaces_.blockIo2.Add(&blockIo2_, *this);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the first
    // registration has to be undone here.
    interfaces_.blockIo.Remove(&blockIo_);
    throw;
  }
}

BlockDevice::~BlockDevice() {
  interfaces_.blockIo2.Remove(&blockIo2_);
  interfaces_.blockIo.Remove(&blockIo_);
}

// The order of the checks decides which status a request with several faults gets: media id, then
// buffer, then size, then range.
EFI_STATUS BlockDevice::CheckRequest(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, const void* buffer) const {
  if (mediaId != media_.MediaId) return EFI_MEDIA_CHANGED;
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (bufferSize % media_.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  // The range [lba, lba + blocks) must lie on the media; written so that nothing overflows.
  const UINT64 blocks = bufferSize / media_.BlockSize;
  // With a last block of 99, a read at 98 may cover 99 - 98 + 1 = 2 blocks. The first test keeps
  // that subtraction from wrapping.
  if (lba > media_.LastBlock || blocks > media_.LastBlock - lba + 1) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::ReadBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, void* buffer) const {
  // An empty read succeeds even with a null buffer or a block past the end. With a stale media id
  // it falls through, and CheckRequest answers EFI_MEDIA_CHANGED.
  if (bufferSize == 0 && mediaId == media_.MediaId) return EFI_SUCCESS;
  if (EFI_STATUS s = CheckRequest(mediaId, lba, bufferSize, buffer); EFI_ERROR(s)) return s;
  // Turns a block of this device into a byte offset on the disk: first block 2048, lba 1 and
  // 512-byte blocks give 2049 * 512 = 1049088.
  disk_.Read((firstBlock_ + lba) * media_.BlockSize, {static_cast<UINT8*>(buffer), bufferSize});
  return EFI_SUCCESS;
}

EFI_STATUS BlockDevice::WriteBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize, const void* buffer) const {
  // The id is compared first, so a caller with a stale one learns of the media change rather than
  // of the write protection. Buffer, size and range play no part.
  if (mediaId != media_.MediaId) return EFI_MEDIA_CHANGED;
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS BlockDevice::Complete(EFI_BLOCK_IO2_TOKEN* token, EFI_STATUS status) const {
  // A request without an event is blocking: its status is the call's.
  if (token == nullptr || token->Event == nullptr) return status;
  // The caller gets the error directly; the token is left untouched and its event is not
  // signalled.
  if (EFI_ERROR(status)) return status;  // a request that fails its checks is not queued
  // Stored before the event is signalled, because whoever waits on the event reads the status from
  // the token.
  token->TransactionStatus = status;
  Boot& boot = ActiveBoot();
  if (boot.systemTable == nullptr || boot.systemTable->BootServices == nullptr) return EFI_DEVICE_ERROR;
  // From here the return value says whether signalling worked; the outcome of the request itself
  // is in the token.
  return boot.systemTable->BootServices->SignalEvent(token->Event);
}

EFI_STATUS BlockDevice::ReadBlocksEx(UINT32 mediaId, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token, UINTN bufferSize,
                                     void* buffer) const {
  // The read finishes before Complete is entered, so the buffer is already filled when the event
  // fires.
  return Complete(token, ReadBlocks(mediaId, lba, bufferSize, buffer));
}

EFI_STATUS BlockDevice::WriteBlocksEx(UINT32 mediaId, EFI_LBA lba, EFI_BLOCK_IO2_TOKEN* token, UINTN bufferSize,
                                      const void* buffer) const {
  // WriteBlocks answers with an error in both of its cases, so Complete passes that back and the
  // event is never signalled.
  return Complete(token, WriteBlocks(mediaId, lba, bufferSize, buffer));
}

// Succeeds at once, but a token with an event still has to be signalled, or its waiter would hang.
EFI_STATUS BlockDevice::FlushBlocksEx(EFI_BLOCK_IO2_TOKEN* token) const { return Complete(token, EFI_SUCCESS); }

}  // namespace sim
