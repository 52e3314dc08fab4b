// Finding the boot device's file system from the boot options. BootNext, BootOrder and the
// Boot#### options are outside data: each is read within the size of its variable.
#include "capsule_update/boot_file_system.h"

#include "capsule_update/device_path_walk.h"
#include "capsule_update/uefi_args.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "support/print/print.h"
#include "support/services/service_globals.h"
#include "support/services/variables.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/simple_file_system.h"
#include "uefi/status.h"

namespace {

// EFI_LOAD_OPTION: Attributes (UINT32), FilePathListLength (UINT16), then the Description string.
constexpr UINTN kFilePathListLengthOffset = 4;
constexpr UINTN kDescriptionOffset = 6;

// The first UINT16 of a global variable at least that long.
bool ReadFirstWord(const CHAR16* Name, UINT16* Word) {
  void* value = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadGlobalVariable(Name, &value, &size))) return false;
  const bool present = size >= sizeof(UINT16);  // a shorter value counts as missing
  if (present) *Word = ReadUnaligned16(value);
  (void)gBS->FreePool(value);
  return present;
}

// The option the next boot uses: BootNext's, else the first of BootOrder.
bool BootOptionNumber(UINT16* Number) {
  return ReadFirstWord(u"BootNext", Number) || ReadFirstWord(u"BootOrder", Number);
}

// The option's FilePathList and its length, both inside the option's Size bytes; false when the
// description has no terminator or the list runs past the value.
bool LoadOptionFilePath(const UINT8* Option, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL** Path, UINTN* PathSize) {
  if (Size < kDescriptionOffset) return false;
  const UINT16 listLength = ReadUnaligned16(Option + kFilePathListLengthOffset);
  UINTN offset = kDescriptionOffset;
  while (Size - offset >= sizeof(CHAR16) && ReadUnaligned16(Option + offset) != 0) offset += sizeof(CHAR16);
  if (Size - offset < sizeof(CHAR16)) return false;  // the description never ends
  offset += sizeof(CHAR16);
  if (listLength > Size - offset) return false;
  *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Option + offset);
  *PathSize = listLength;
  return true;
}

// The file system of the option's device: by the partition when the path begins with a
// hard-drive node, else the handle whose path is the longest prefix of the option's.
EFI_HANDLE FileSystemOfLoadOption(const UINT8* Option, UINTN Size) {
  const EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  UINTN pathSize = 0;
  if (!LoadOptionFilePath(Option, Size, &path, &pathSize)) return nullptr;
  if (pathSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;  // not even one node
  const UINT16 firstLength = DevicePathNodeLength(path);
  if (firstLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || firstLength > pathSize) return nullptr;
  if (IsHardDriveNode(path)) return FindFileSystemByPartition(path);

  // The service walks the whole path: it must end inside the option.
  if (!DevicePathFitsIn(path, pathSize)) return nullptr;
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(GuidArg(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &remaining, &handle))) {
    return nullptr;
  }
  return handle;
}

// Whether the handle carries a file system and a device path whose last node equals Node.
bool PartitionMatches(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  void* fileSystem = nullptr;
  void* path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, GuidArg(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &fileSystem))) return false;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &path)) || path == nullptr) {
    return false;
  }
  const EFI_DEVICE_PATH_PROTOCOL* last = LastDevicePathNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path));
  if (last == nullptr) return false;
  // Only nodes of one length are compared, so that neither is read past its end.
  const UINT16 length = DevicePathNodeLength(Node);
  return DevicePathNodeLength(last) == length && MemCompare(last, Node, length) == 0;
}

}  // namespace

EFI_HANDLE FindBootFileSystem() {
  UINT16 number = 0;
  if (!BootOptionNumber(&number)) return nullptr;
  CHAR16 name[9];  // "Boot" and four hex digits
  (void)FormatAsciiToUnicode(name, sizeof(name), "Boot%4X", static_cast<UINTN>(number));
  void* option = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(ReadGlobalVariable(name, &option, &size))) return nullptr;
  EFI_HANDLE handle = FileSystemOfLoadOption(static_cast<const UINT8*>(option), size);
  (void)gBS->FreePool(option);
  return handle;
}

EFI_HANDLE FindFileSystemByPartition(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, GuidArg(EFI_BLOCK_IO_PROTOCOL_GUID), nullptr, &count, &handles))) {
    return nullptr;
  }
  EFI_HANDLE result = nullptr;
  for (UINTN i = 0; i < count && result == nullptr; ++i) {
    if (PartitionMatches(handles[i], Node)) result = handles[i];
  }
  if (handles != nullptr) (void)gBS->FreePool(handles);
  return result;
}
