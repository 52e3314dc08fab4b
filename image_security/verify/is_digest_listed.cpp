/*
 * Looks up the digest last computed into ImageVerifyState in a signature database, comparing bytes
 * only in lists whose type and entry size fit that digest.
 */
#include "image_security/image_security_state.h"
#include "image_security/verify/signature_database.h"
#include "support/primitives/memory.h"
#include "uefi/guids.h"

namespace {

bool ListHoldsDigest(const SignatureDatabaseData& Data, const SignatureListView& List, const ImageVerifyState& State) {
  if (!GuidEquals(List.SignatureType, State.DigestCertType)) return false;      // another kind of entry
  // A 32-byte digest needs entries of 16 + 32 = 48 bytes; this equality also keeps the comparison
  // below within each entry.
  if (List.SignatureSize != sizeof(EFI_GUID) + State.DigestSize) return false;  // digests of another size
  for (UINT64 index = 0; index < List.EntryCount; ++index) {
    if (MemCompare(SignatureEntryData(Data, List, index), State.Digest, State.DigestSize) == 0) return true;
  }
  return false;
}

}  // namespace

BOOLEAN IsDigestListed(const SignatureDatabase& Database) {
  return SomeSignatureListMatches(Database, [](const SignatureDatabaseData& Data, const SignatureListView& List) {
    return ListHoldsDigest(Data, List, gImageSecurity.VerifyState);
  });
}
