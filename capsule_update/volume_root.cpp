// Opening a volume's root and the files in it, with the checks every caller needs.
#include "capsule_update/volume_root.h"

#include "capsule_update/uefi_args.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/simple_file_system.h"
#include "uefi/status.h"

EFI_STATUS OpenVolumeRoot(EFI_HANDLE FsHandle, EFI_FILE_PROTOCOL** Root) {
  *Root = nullptr;
  void* interface = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(FsHandle, GuidArg(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &interface);
      EFI_ERROR(s)) {
    return s;
  }
  auto* fileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
  EFI_FILE_PROTOCOL* root = nullptr;
  // The root goes into a local first, so *Root is still null on every failing return.
  if (EFI_STATUS s = fileSystem->OpenVolume(fileSystem, &root); EFI_ERROR(s)) return s;
  // Success without a root becomes an error, so a caller that sees EFI_SUCCESS can use *Root
  // without a null check.
  if (root == nullptr) return EFI_UNSUPPORTED;
  *Root = root;
  return EFI_SUCCESS;
}

EFI_STATUS OpenFile(EFI_FILE_PROTOCOL* Directory, const CHAR16* Name, UINT64 OpenMode, EFI_FILE_PROTOCOL** File) {
  *File = nullptr;
  EFI_FILE_PROTOCOL* file = nullptr;
  // The attributes are 0 because they matter only when the open creates a file. As above, *File is
  // set only once a handle is there.
  if (EFI_STATUS s = Directory->Open(Directory, &file, NameArg(Name), OpenMode, 0); EFI_ERROR(s)) return s;
  if (file == nullptr) return EFI_UNSUPPORTED;
  *File = file;
  return EFI_SUCCESS;
}
