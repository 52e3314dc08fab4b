// The capsule backup file: write, read back, delete.
#include "capsule_update/capsule_backup.h"

#include "capsule_update/capsule_update_state.h"
#include "capsule_update/uefi_args.h"
#include "capsule_update/volume_root.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/file_info.h"
#include "uefi/status.h"

namespace {

constexpr const CHAR16* kBackupName = u"CapUptBkTemp";
constexpr UINTN kWriteChunk = 4096;

// The file keeps its own position between writes, so only Data and Size advance here. For 10,000
// bytes the chunks are 4096, 4096 and 1808.
EFI_STATUS WriteInChunks(EFI_FILE_PROTOCOL* File, const UINT8* Data, UINTN Size) {
  EFI_STATUS status = EFI_SUCCESS;
  while (Size != 0) {
    UINTN chunk = Size < kWriteChunk ? Size : kWriteChunk;
    status = File->Write(File, &chunk, BufferArg(Data));
    if (EFI_ERROR(status) || chunk == 0) break;
    // Without this clamp the unsigned Size would wrap below zero and the loop would read on past
    // the end of Data.
    if (chunk > Size) chunk = Size;  // a file system that claims more than it was given
    Data += chunk;
    Size -= chunk;
  }
  return status;
}

// The file's size from its EFI_FILE_INFO.
EFI_STATUS BackupFileSize(EFI_FILE_PROTOCOL* File, UINT64* FileSize) {
  // EFI_FILE_INFO ends in the file name, so its length varies. The first call passes no buffer and
  // only asks for the size needed.
  UINTN infoSize = 0;
  EFI_STATUS status = File->GetInfo(File, GuidArg(EFI_FILE_INFO_ID), &infoSize, nullptr);
  // Only "buffer too small" is a valid answer to a query without a buffer. A success here
  // delivered no information, so it is turned into a device error.
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_DEVICE_ERROR;
  // Room for the fixed part at least, whatever size the file system asks for.
  const UINTN allocated = infoSize < SIZE_OF_EFI_FILE_INFO ? SIZE_OF_EFI_FILE_INFO : infoSize;
  auto* info = static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(allocated));
  if (info == nullptr) return EFI_OUT_OF_RESOURCES;
  infoSize = allocated;
  status = File->GetInfo(File, GuidArg(EFI_FILE_INFO_ID), &infoSize, info);
  if (!EFI_ERROR(status)) *FileSize = info->FileSize;
  (void)gBS->FreePool(info);
  return status;
}

// On success with data, the caller owns the pool buffer. For an empty file or a failure the
// outputs are left untouched, so the caller must have set them to null and 0 first.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL* File, void** Buffer, UINTN* Size) {
  UINT64 fileSize = 0;
  if (EFI_STATUS s = BackupFileSize(File, &fileSize); EFI_ERROR(s)) return s;
  UINTN size = static_cast<UINT32>(fileSize);
  if (size == 0) return EFI_SUCCESS;  // an empty file: nothing to apply

  void* buffer = PoolAllocZeroed(size);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  // Read replaces size with the number of bytes it delivered. The allocation size is kept so that
  // the reported length can be smaller after a short read but never larger than the buffer.
  const UINTN allocated = size;
  EFI_STATUS status = File->Read(File, &size, buffer);
  if (EFI_ERROR(status)) {
    (void)gBS->FreePool(buffer);
    return status;
  }
  *Buffer = buffer;
  *Size = size < allocated ? size : allocated;
  return status;
}

}  // namespace

// The backup goes to the volume of gCapsule.BootFsHandle, so that handle must be set before any of
// the three backup functions runs.
EFI_STATUS WriteCapsuleBackup(const void* Capsule, UINTN Size) {
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_STATUS s = OpenVolumeRoot(gCapsule.BootFsHandle, &root); EFI_ERROR(s)) return s;
  EFI_FILE_PROTOCOL* file = nullptr;
  // The create mode opens the file if it already exists, and UEFI accepts it only together with
  // read and write.
  EFI_STATUS status =
      OpenFile(root, kBackupName, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &file);
  if (!EFI_ERROR(status)) {
    status = WriteInChunks(file, static_cast<const UINT8*>(Capsule), Size);
    (void)file->Close(file);
  }
  (void)root->Close(root);
  return status;
}

// Success does not imply data: an empty file returns EFI_SUCCESS with a null Buffer and a Size of
// 0, so callers must test for that. A non-null Buffer is theirs to free with FreePool.
EFI_STATUS ReadCapsuleBackup(void** Buffer, UINTN* Size) {
  *Buffer = nullptr;
  *Size = 0;
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_STATUS s = OpenVolumeRoot(gCapsule.BootFsHandle, &root); EFI_ERROR(s)) return s;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = OpenFile(root, kBackupName, EFI_FILE_MODE_READ, &file);
  if (!EFI_ERROR(status)) {
    status = ReadWholeFile(file, Buffer, Size);
    (void)file->Close(file);
  }
  (void)root->Close(root);
  return status;
}

// Can be called whether or not a backup exists, since a missing file counts as success.
EFI_STATUS DeleteCapsuleBackup() {
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_STATUS s = OpenVolumeRoot(gCapsule.BootFsHandle, &root); EFI_ERROR(s)) return s;
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = OpenFile(root, kBackupName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &file);
  if (status == EFI_NOT_FOUND) {
    status = EFI_SUCCESS;  // nothing to delete
  } else if (!EFI_ERROR(status)) {
    status = file->Delete(file);  // closes the file as well
  }
  (void)root->Close(root);
  return status;
}
