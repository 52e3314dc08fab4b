// Reading a signature database and walking its lists. The walk checks each list header
// against the bytes left before it describes the list, so that no entry it hands out reaches
// beyond the data, whatever the lists state.
#include "image_security/verify/signature_database.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "support/services/service_globals.h"
#include "support/services/variables.h"
#include "uefi/guids.h"
#include "uefi/signature_list.h"
#include "uefi/status.h"

SignatureDatabaseRead ReadSignatureDatabase(const SignatureDatabase& Database, SignatureDatabaseData* Out) {
  void* buffer = nullptr;
  UINTN size = 0;
  const EFI_STATUS status = ReadVariableSized(Database.Name, &EFI_IMAGE_SECURITY_DATABASE_GUID, &size, &buffer);
  if (!EFI_ERROR(status) && buffer != nullptr && size != 0) {
    *Out = {static_cast<UINT8*>(buffer), size};
    return DatabaseRead;
  }
  if (buffer != nullptr) (void)gBS->FreePool(buffer);
  *Out = {nullptr, 0};
  return EFI_ERROR(status) && status != EFI_NOT_FOUND ? DatabaseUnreadable : DatabaseAbsent;
}

void FreeSignatureDatabase(SignatureDatabaseData* Data) {
  if (Data->Data != nullptr) (void)gBS->FreePool(Data->Data);
  *Data = {nullptr, 0};
}

SignatureListStep NextSignatureList(SignatureListCursor* Cursor, SignatureListView* List) {
  if (Cursor->Left == 0) return ListsEnded;
  if (Cursor->Left < sizeof(EFI_SIGNATURE_LIST)) return ListMalformed;
  const UINT8* header = Cursor->Data + Cursor->Offset;
  const UINT64 listSize = ReadUnaligned32(header + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureListSize));
  const UINT64 headerSize = ReadUnaligned32(header + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize));
  const UINT32 signatureSize = ReadUnaligned32(header + __builtin_offsetof(EFI_SIGNATURE_LIST, SignatureSize));
  if (Cursor->Left < listSize) return ListsEnded;  // a last list cut short: the walk simply ends
  if (listSize < sizeof(EFI_SIGNATURE_LIST) + headerSize || signatureSize < sizeof(EFI_GUID)) return ListMalformed;

  MemCopy(&List->SignatureType, header, sizeof(EFI_GUID));
  List->SignatureSize = signatureSize;
  List->EntriesOffset = Cursor->Offset + sizeof(EFI_SIGNATURE_LIST) + headerSize;
  List->EntryCount = (listSize - sizeof(EFI_SIGNATURE_LIST) - headerSize) / signatureSize;
  Cursor->Offset += listSize;
  Cursor->Left -= listSize;
  return ListFound;
}
