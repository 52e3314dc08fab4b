// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL over one FileVolume, read-only: Open by
// path (read mode only: a write or create mode gives EFI_WRITE_PROTECTED), Read of files and of
// directory entries (one EFI_FILE_INFO per call, "." and ".." first in a subdirectory, as FAT
// lists them), GetInfo (file, file-system and volume-label records), GetPosition and
// SetPosition, Close; Write, SetInfo and Flush are refused and Delete closes the handle with
// EFI_WARN_DELETE_FAILURE. The revision-2 members complete at once and signal the token's event.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include "sim/devices/device_interfaces.h"
#include "sim/devices/file_volume.h"
#include "uefi/protocols/simple_file_system.h"
#include "uefi/time.h"

namespace sim {

// Longest FileName Open accepts, in characters; a longer one cannot name a FAT file.
constexpr size_t kMaxFileNameChars = 4096;

class SimpleFileSystem {
 public:
  struct VolumeInfo {
    UINT64 volumeSize = 0;
    UINT32 blockSize = 512;
    std::u16string label;
    EFI_TIME time{};  // every file's creation, access and modification time
  };

  // `volume` must outlive the file system.
  SimpleFileSystem(DeviceInterfaces& interfaces, const FileVolume& volume, VolumeInfo info);
  ~SimpleFileSystem();
  SimpleFileSystem(const SimpleFileSystem&) = delete;
  SimpleFileSystem& operator=(const SimpleFileSystem&) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return &protocol_; }
  const FileVolume& Volume() const { return volume_; }
  // File handles open now.
  size_t OpenCount() const { return open_.size(); }

  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL** root);
  // `file` is a handle of this file system (the registry found it).
  EFI_STATUS Open(const EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL** newHandle, const CHAR16* fileName, UINT64 openMode,
                  UINT64 attributes);
  EFI_STATUS Close(const EFI_FILE_PROTOCOL* file);
  EFI_STATUS Delete(const EFI_FILE_PROTOCOL* file);
  EFI_STATUS Read(const EFI_FILE_PROTOCOL* file, UINTN* bufferSize, void* buffer);
  EFI_STATUS Write(const EFI_FILE_PROTOCOL* file, UINTN* bufferSize, const void* buffer);
  EFI_STATUS GetPosition(const EFI_FILE_PROTOCOL* file, UINT64* position);
  EFI_STATUS SetPosition(const EFI_FILE_PROTOCOL* file, UINT64 position);
  EFI_STATUS GetInfo(const EFI_FILE_PROTOCOL* file, const EFI_GUID* informationType, UINTN* bufferSize, void* buffer);
  EFI_STATUS SetInfo(const EFI_FILE_PROTOCOL* file, const EFI_GUID* informationType, UINTN bufferSize,
                     const void* buffer);
  EFI_STATUS Flush(const EFI_FILE_PROTOCOL* file);
  EFI_STATUS OpenEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_PROTOCOL** newHandle, const CHAR16* fileName,
                    UINT64 openMode, UINT64 attributes, EFI_FILE_IO_TOKEN* token);
  EFI_STATUS ReadEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_IO_TOKEN* token);
  EFI_STATUS WriteEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_IO_TOKEN* token);
  EFI_STATUS FlushEx(const EFI_FILE_PROTOCOL* file, EFI_FILE_IO_TOKEN* token);

 private:
  struct OpenFile {
    EFI_FILE_PROTOCOL protocol{};
    size_t node = 0;
    UINT64 position = 0;  // a byte offset in a file, an entry index in a directory
  };

  EFI_FILE_PROTOCOL* NewHandle(size_t node);
  OpenFile& Handle(const EFI_FILE_PROTOCOL* file);
  std::vector<UINT8> FileInfo(size_t node, std::u16string_view name) const;
  std::vector<UINT8> SystemInfo() const;
  EFI_STATUS ReadDirectory(OpenFile& open, UINTN* bufferSize, void* buffer);
  EFI_STATUS Complete(EFI_FILE_IO_TOKEN* token, EFI_STATUS status) const;

  DeviceInterfaces& interfaces_;
  const FileVolume& volume_;
  VolumeInfo info_;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol_{};
  std::unordered_map<const EFI_FILE_PROTOCOL*, std::unique_ptr<OpenFile>> open_;
};

}  // namespace sim
