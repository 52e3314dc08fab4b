/*
 * Tells whether a database may hold a list of one type, answering TRUE whenever that cannot be
 * ruled out.
 */
#include "image_security/verify/signature_database.h"
#include "uefi/guids.h"

BOOLEAN SignatureDatabaseMayList(const SignatureDatabase& Database, const EFI_GUID& SignatureType) {
  SignatureDatabaseData data;
  const SignatureDatabaseRead read = ReadSignatureDatabase(Database, &data);
  // Only DatabaseRead hands over a buffer, so the two early returns have nothing to free.
  if (read == DatabaseAbsent) return FALSE;
  if (read == DatabaseUnreadable) return TRUE;
  const SignatureListStep step = FindSignatureList(
      data, [&](const SignatureListView& List) { return GuidEquals(List.SignatureType, SignatureType); });
  FreeSignatureDatabase(&data);
  return step != ListsEnded ? TRUE : FALSE;  // a malformed list may hide one
}
