// Appending to the Image Execution Information Table. Each record makes a new block of the
// whole table plus the record; the old block is freed only once the new one is published, so
// the published table is never memory already given back.
#include "image_security/execution_info_table.h"
#include "image_security/guid_arg.h"
#include "platform/unaligned.h"
#include "support/device_path/device_path.h"
#include "support/primitives/memory.h"
#include "support/primitives/string.h"
#include "support/services/config_table.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"
#include "uefi/status.h"

namespace {

constexpr UINT64 kLargestRecord = 0xFFFFFFFF;  // InfoSize is 32 bits

// Offset of a signature list's first EFI_SIGNATURE_DATA when it has no header, as the lists
// made here have.
constexpr UINTN kFirstEntry = sizeof(EFI_SIGNATURE_LIST);

struct NewRecord {
  UINT32 Action;
  const CHAR16* Name;
  UINTN NameSize;
  const EFI_DEVICE_PATH_PROTOCOL* Path;
  UINTN PathSize;
  const UINT8* Signature;
  UINTN SignatureSize;
};

UINT32 InfoSizeAt(const UINT8* Record) {
  return ReadUnaligned32(Record + __builtin_offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize));
}

// Bytes of the table: its count and every record.
UINT64 TableSize(const UINT8* Table) {
  UINT64 size = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  const UINT64 count = ReadUnaligned64(Table);
  for (UINT64 index = 0; index < count; ++index) size += InfoSizeAt(Table + size);
  return size;
}

// The older record names the same image and carries the same first signature entry, of the
// same type and size. It is read only at the new record's name and path sizes, and only when
// it is long enough to hold them and the entry; a shorter record is never a duplicate.
bool IsDuplicate(const UINT8* Record, const NewRecord& New, UINT32 NewEntrySize) {
  const UINT64 signatureAt = sizeof(EFI_IMAGE_EXECUTION_INFO) + UINT64{New.NameSize} + New.PathSize;
  if (InfoSizeAt(Record) < signatureAt + kFirstEntry + NewEntrySize) return false;
  if (MemCompare(Record + sizeof(EFI_IMAGE_EXECUTION_INFO), New.Name, New.NameSize) != 0) return false;
  const UINT8* signature = Record + signatureAt;
  if (MemCompare(signature, New.Signature, sizeof(EFI_GUID)) != 0) return false;
  if (ReadUnaligned32(signature + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureSize)) != NewEntrySize) return false;
  return MemCompare(signature + kFirstEntry, New.Signature + kFirstEntry, NewEntrySize) == 0;
}

// A record with a name and a signature list repeats an earlier one.
bool IsRecorded(const UINT8* Table, const NewRecord& New) {
  if (Table == nullptr || New.Name == nullptr || New.Signature == nullptr || New.SignatureSize < kFirstEntry) {
    return false;
  }
  const UINT32 entrySize = ReadUnaligned32(New.Signature + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureSize));
  if (New.SignatureSize < UINT64{kFirstEntry} + entrySize) return false;  // the new list lacks its own entry
  const UINT64 count = ReadUnaligned64(Table);
  UINT64 at = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  for (UINT64 index = 0; index < count; at += InfoSizeAt(Table + at), ++index) {
    if (IsDuplicate(Table + at, New, entrySize)) return true;
  }
  return false;
}

void WriteRecord(UINT8* Record, const NewRecord& New, UINT32 InfoSize) {
  WriteUnaligned32(Record + __builtin_offsetof(EFI_IMAGE_EXECUTION_INFO, Action), New.Action);
  WriteUnaligned32(Record + __builtin_offsetof(EFI_IMAGE_EXECUTION_INFO, InfoSize), InfoSize);
  UINT8* at = Record + sizeof(EFI_IMAGE_EXECUTION_INFO);
  if (New.Name != nullptr) {
    MemCopy(at, New.Name, New.NameSize);
  } else {
    WriteUnaligned16(at, 0);
  }
  at += New.NameSize;
  MemCopy(at, New.Path, New.PathSize);
  at += New.PathSize;
  if (New.Signature != nullptr && New.SignatureSize != 0) MemCopy(at, New.Signature, New.SignatureSize);
}

}  // namespace

void AppendExecutionRecord(UINT32 Action, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path,
                           const EFI_SIGNATURE_LIST* Signature, UINTN SignatureSize) {
  if (Path == nullptr) return;
  // A record without a name holds one zero character.
  const UINTN nameSize = sizeof(CHAR16) * (Name != nullptr ? Str16Length(Name) + 1 : 1);
  const UINTN signatureSize = Signature != nullptr ? SignatureSize : 0;
  const NewRecord record = {
      Action, Name, nameSize, Path, DevPathRawSize(Path), reinterpret_cast<const UINT8*>(Signature), signatureSize};

  auto* table = static_cast<UINT8*>(FindConfigTablePtr(&EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (IsRecorded(table, record)) return;
  const UINT64 oldSize = table != nullptr ? TableSize(table) : sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  const UINT64 recordSize =
      sizeof(EFI_IMAGE_EXECUTION_INFO) + UINT64{record.NameSize} + record.PathSize + record.SignatureSize;
  if (recordSize > kLargestRecord) return;  // InfoSize cannot state it

  void* grown = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, oldSize + recordSize, &grown))) return;
  auto* block = static_cast<UINT8*>(grown);
  if (table != nullptr) {
    MemCopy(block, table, oldSize);
  } else {
    WriteUnaligned64(block, 0);
  }
  WriteUnaligned64(block, ReadUnaligned64(block) + 1);
  WriteRecord(block + oldSize, record, static_cast<UINT32>(recordSize));

  if (EFI_ERROR(gBS->InstallConfigurationTable(GuidArg(EFI_IMAGE_SECURITY_DATABASE_GUID), block))) {
    (void)gBS->FreePool(block);  // the published table stays the old one
    return;
  }
  if (table != nullptr) (void)gBS->FreePool(table);
}
