// The file pass over the capsule directory.
#include "capsule_update/capsule_files.h"

#include "capsule_update/capsule_listing.h"
#include "capsule_update/capsule_processing.h"
#include "capsule_update/capsule_validation.h"
#include "capsule_update/flash_update_record.h"
#include "capsule_update/volume_root.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {

constexpr UINT64 kSkippedAttributes =
    EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_RESERVED | EFI_FILE_DIRECTORY;

// A name that Open would take outside this directory's own files: "." and "..", or a path.
// The entries come from the disk, and a file opened here may be deleted.
bool NamesAnotherPlace(const CHAR16* Name) {
  if (Name[0] == u'.' && (Name[1] == u'\0' || (Name[1] == u'.' && Name[2] == u'\0'))) return true;
  for (const CHAR16* c = Name; *c != u'\0'; ++c) {
    if (*c == u'\\' || *c == u'/') return true;
  }
  return false;
}

// The file's contents in a new pool buffer, or null when it is empty or cannot be read.
UINT8* ReadCapsuleFile(EFI_FILE_PROTOCOL* File, UINT64 FileSize, UINTN* Size) {
  if (FileSize == 0) return nullptr;  // nothing to read: the file stays
  auto* data = static_cast<UINT8*>(PoolAlloc(FileSize));
  if (data == nullptr) return nullptr;
  UINTN size = FileSize;
  if (EFI_ERROR(File->Read(File, &size, data)) || size == 0) {
    (void)gBS->FreePool(data);
    return nullptr;
  }
  *Size = size < FileSize ? size : FileSize;
  return data;
}

// Applies the file, or deletes it when it cannot be a capsule; it stays when it is kept for the
// flash-update agent. Closes the file either way.
void TakeCapsuleFile(EFI_FILE_PROTOCOL* File, const UINT8* Data, UINTN Size, const CHAR16* Name) {
  if (CheckCapsuleFile(Data, Size) != CapsuleRuleNone) {
    (void)File->Delete(File);  // the file's length and its capsule's size disagree
    return;
  }
  // A deferred kind stays on the disk, also when it could not be remembered.
  if (DeferFlashImage(Data, Size, Name) != EFI_NOT_FOUND) {
    (void)File->Close(File);
    return;
  }
  // Deletes the file itself once an FMP capsule's payloads are handed over, and resets: it
  // returns only for a capsule it did not apply.
  ProcessCapsuleImage(reinterpret_cast<const EFI_CAPSULE_HEADER*>(Data), Name, File);
  (void)File->Delete(File);  // not an FMP capsule, or refused
}

}  // namespace

void ProcessCapsuleFile(EFI_FILE_PROTOCOL* Directory, const EFI_FILE_INFO* Entry) {
  if ((Entry->Attribute & kSkippedAttributes) != 0) return;
  if (NamesAnotherPlace(Entry->FileName)) return;
  EFI_FILE_PROTOCOL* file = nullptr;
  if (EFI_ERROR(OpenFile(Directory, Entry->FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &file))) return;
  UINTN size = 0;
  UINT8* data = ReadCapsuleFile(file, Entry->FileSize, &size);
  if (data == nullptr) {
    (void)file->Close(file);  // empty or unreadable: the file stays
    return;
  }
  TakeCapsuleFile(file, data, size, Entry->FileName);
  (void)gBS->FreePool(data);
}

void ProcessCapsuleFiles(EFI_HANDLE FsHandle) {
  EFI_FILE_PROTOCOL* root = nullptr;
  if (EFI_ERROR(OpenVolumeRoot(FsHandle, &root))) return;
  EFI_FILE_PROTOCOL* directory = nullptr;
  if (EFI_ERROR(OpenFile(root, u"\\EFI\\UpdateCapsule", EFI_FILE_MODE_READ, &directory))) {
    (void)root->Close(root);
    return;
  }
  EFI_FILE_INFO** entries = ListCapsuleFiles(directory);
  if (entries != nullptr) {
    for (EFI_FILE_INFO** entry = entries; *entry != nullptr; ++entry) {
      ProcessCapsuleFile(directory, *entry);
      (void)gBS->FreePool(*entry);
    }
    (void)gBS->FreePool(entries);
  }
  (void)directory->Close(directory);
  (void)root->Close(root);
}
