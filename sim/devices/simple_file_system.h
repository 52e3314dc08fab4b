// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and EFI_FILE_PROTOCOL over one FileVolume: Open by path, Read
// of files and of directory entries (one EFI_FILE_INFO per call, "." and ".." first in a
// subdirectory, as FAT lists them), GetInfo (file, file-system and volume-label records),
// GetPosition and SetPosition, Close. The revision-2 members complete at once and signal the
// token's event.
//
// Over a read-only volume a write or create mode gives EFI_WRITE_PROTECTED, Write, SetInfo and
// Flush are refused and Delete closes the handle with EFI_WARN_DELETE_FAILURE. Over a writable
// one, Open creates a missing file (or, with EFI_FILE_DIRECTORY among its attributes, a
// directory) in create mode, a handle opened for writing writes at its position (past the end
// the file grows, zero-filled) and deletes its file or empty directory, and a read-only file is
// not opened for writing (EFI_ACCESS_DENIED). A change the volume's store cannot keep fails
// with EFI_DEVICE_ERROR and changes nothing; one that would not fit the partition gives
// EFI_VOLUME_FULL. The volume can be told to lose the power at its k-th Write of a given boot:
// the boot ends there with a cold reset, the bytes written before it kept.
#pragma once
#include <memory>
#include <optional>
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
    // The power is lost at this Write (1 for the first of the boot) in boot powerLossBoot.
    std::optional<UINT64> powerLossWrite;
    bool powerLossBoot = false;  // this boot is the one
  };

  // `volume` must outlive the file system.
  SimpleFileSystem(DeviceInterfaces& interfaces, FileVolume& volume, VolumeInfo info);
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
    bool write = false;   // opened for writing
  };

  EFI_FILE_PROTOCOL* NewHandle(size_t node, bool write = false);
  // A change of the volume, its store's failure answered as a status.
  template <typename Body>
  EFI_STATUS Keep(Body&& change);
  OpenFile& Handle(const EFI_FILE_PROTOCOL* file);
  std::vector<UINT8> FileInfo(size_t node, std::u16string_view name) const;
  std::vector<UINT8> SystemInfo() const;
  EFI_STATUS ReadDirectory(OpenFile& open, UINTN* bufferSize, void* buffer);
  EFI_STATUS Complete(EFI_FILE_IO_TOKEN* token, EFI_STATUS status) const;

  DeviceInterfaces& interfaces_;
  FileVolume& volume_;
  VolumeInfo info_;
  UINT64 writes_ = 0;  // Write calls of this boot
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol_{};
  std::unordered_map<const EFI_FILE_PROTOCOL*, std::unique_ptr<OpenFile>> open_;
};

}  // namespace sim
