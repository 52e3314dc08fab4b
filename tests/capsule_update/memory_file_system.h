// A small writable file system in memory for the driver's tests: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
// and EFI_FILE_PROTOCOL over a tree of directories and files with their attributes. It outlives
// boots (install its protocol on a handle of each boot), counts the handles it has open, records
// what was written, and can be told to fail or to stop the boot at a chosen call.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/protocols/simple_file_system.h"
#include "uefi/status.h"

namespace capsule_test {

class MemoryFileSystem {
 public:
  struct Node {
    std::u16string name;
    UINT64 attributes = 0;  // EFI_FILE_DIRECTORY for a directory
    std::vector<UINT8> data;
    std::vector<std::shared_ptr<Node>> children;  // in directory order
    Node* parent = nullptr;
    // Records a directory Read hands out as they are, in place of its entries (malformed ones).
    std::optional<std::vector<std::vector<UINT8>>> rawEntries;
    bool IsDirectory() const { return (attributes & EFI_FILE_DIRECTORY) != 0; }
  };

  MemoryFileSystem();
  ~MemoryFileSystem();
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Protocol() { return &protocol_.fileSystem; }

  // Paths are from the root, separated by '\' ("EFI\\UpdateCapsule\\A.CAP"); missing directories
  // are made on the way.
  Node& AddFile(std::u16string_view path, std::vector<UINT8> data, UINT64 attributes = 0);
  Node& AddDirectory(std::u16string_view path, UINT64 attributes = 0);
  Node* Find(std::u16string_view path);
  bool Exists(std::u16string_view path) { return Find(path) != nullptr; }
  // The file's bytes; empty when there is no such file.
  std::vector<UINT8> Contents(std::u16string_view path);
  // The names in a directory, in directory order.
  std::vector<std::u16string> Names(std::u16string_view directory);

  // Handles opened and not yet closed (or deleted).
  size_t OpenHandles() const { return open_.size(); }
  // The byte counts that Write was asked to take, in order, and the names passed to Open.
  const std::vector<UINTN>& WriteRequests() const { return writeRequests_; }
  const std::vector<std::u16string>& OpenedNames() const { return openedNames_; }
  void ClearRecords();
  // Removes every file and directory and every fault.
  void Clear();

  // Faults. Open of a name in failOpen gives that status. onWrite runs before each Write with
  // its index (0 for the first) and may throw to end the boot there: the bytes of the writes
  // before it stay. writeLimit makes each Write take at most that many bytes.
  std::map<std::u16string, EFI_STATUS> failOpen;
  std::function<void(size_t writeIndex)> onWrite;
  std::optional<UINTN> writeLimit;
  // A directory Read after this many entries fails with EFI_DEVICE_ERROR.
  std::optional<size_t> failDirectoryReadAfter;
  EFI_STATUS deleteStatus = EFI_SUCCESS;  // what Delete answers (a warning keeps the file)
  EFI_STATUS openVolumeStatus = EFI_SUCCESS;

 private:
  struct OpenFile;
  struct Holder {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fileSystem;
    MemoryFileSystem* self;
  };

  static EFI_STATUS EFIAPI OpenVolumeThunk(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
  static EFI_STATUS EFIAPI OpenThunk(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName,
                                     UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI CloseThunk(EFI_FILE_PROTOCOL* This);
  static EFI_STATUS EFIAPI DeleteThunk(EFI_FILE_PROTOCOL* This);
  static EFI_STATUS EFIAPI ReadThunk(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  static EFI_STATUS EFIAPI WriteThunk(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  static EFI_STATUS EFIAPI GetInfoThunk(EFI_FILE_PROTOCOL* This, EFI_GUID* InformationType, UINTN* BufferSize,
                                        void* Buffer);

  EFI_FILE_PROTOCOL* OpenHandle(std::shared_ptr<Node> node);
  void CloseHandle(OpenFile* file);
  std::shared_ptr<Node> SharedOf(Node* node);
  EFI_STATUS ReadDirectory(OpenFile& file, UINTN* size, void* buffer);

  std::shared_ptr<Node> root_;
  Holder protocol_;
  std::map<OpenFile*, std::unique_ptr<OpenFile>> open_;
  std::vector<UINTN> writeRequests_;
  std::vector<std::u16string> openedNames_;
};

// An EFI_FILE_INFO record for a file of this name, size and attributes.
std::vector<UINT8> FileInfoRecord(std::u16string_view name, UINT64 fileSize, UINT64 attributes);

}  // namespace capsule_test
