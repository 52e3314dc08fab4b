#include "image_security/verify/signature_database.h"
#include "uefi/guids.h"

BOOLEAN SignatureDatabaseMayList(const SignatureDatabase& Database, const EFI_GUID& SignatureType) {
  SignatureDatabaseData data;
  const SignatureDatabaseRead read = ReadSignatureDatabase(Database, &data);
  if (read == DatabaseAbsent) return FALSE;
  if (read == DatabaseUnreadable) return TRUE;
  BOOLEAN mayList = FALSE;
  SignatureListCursor cursor = SignatureListsOf(data);
  SignatureListView list;
  for (;;) {
    const SignatureListStep step = NextSignatureList(&cursor, &list);
    if (step == ListsEnded) break;
    if (step == ListMalformed || GuidEquals(list.SignatureType, SignatureType)) {
      mayList = TRUE;
      break;
    }
  }
  FreeSignatureDatabase(&data);
  return mayList;
}
