// Matching a signature against a database's entries: digests by equality, certificates and
// certificate hashes through the crypto service, and for a forbidding certificate hash with a
// revocation time, the time-stamp rule that may pass the signature over.
#include "image_security/image_security_state.h"
#include "image_security/verify/crypto_calls.h"
#include "image_security/verify/digest_algorithms.h"
#include "image_security/verify/signature_database.h"
#include "support/primitives/memory.h"
#include "uefi/guids.h"
#include "uefi/signature_list.h"
#include "uefi/status.h"

namespace {

// The smallest digest the databases' digest entries can stand for a signature.
constexpr UINTN kSmallestSignatureDigest = 32;

enum EntryKind { EntryIgnored, EntryCertificate, EntryDigest, EntryCertificateHash };

EntryKind KindOf(const EFI_GUID& SignatureType, const ImageVerifyState& State) {
  if (GuidEquals(SignatureType, EFI_CERT_X509_GUID)) return EntryCertificate;
  if (GuidEquals(SignatureType, State.DigestCertType) && State.DigestSize >= kSmallestSignatureDigest) {
    return EntryDigest;
  }
  if (CertificateHashSizeOf(SignatureType) != 0) return EntryCertificateHash;
  return EntryIgnored;
}

// One query's signature and code, and the time-stamp answer it asks dbt for at most once.
struct SignatureQuery {
  const void* SignedData;
  UINTN SignedDataSize;
  UINT8 QueryCode;
  bool TimeStampAsked;
  BOOLEAN TimeStampTrusted;
};

// The revocation time of a certificate-hash entry; 0 (revoked at all times) when the entry is
// too short to hold one or it is not a valid time.
UINT64 RevocationTimeOf(const UINT8* EntryData, UINTN EntryDataSize, const EFI_GUID& SignatureType) {
  const UINTN hashSize = CertificateHashSizeOf(SignatureType);
  if (EntryDataSize < hashSize + sizeof(EFI_TIME)) return 0;
  EFI_TIME revocation;
  MemCopy(&revocation, EntryData + hashSize, sizeof revocation);
  UINT64 seconds = 0;
  (void)TimeToEpochSeconds(revocation, &seconds);  // an invalid time leaves 0
  return seconds;
}

// A dbx certificate-hash entry has matched: it forbids unless the signature was time-stamped,
// by an authority dbt trusts, before the certificate was revoked.
bool RevocationForbids(SignatureQuery* Query, const UINT8* EntryData, UINTN EntryDataSize, const EFI_GUID& Type) {
  const UINT64 revokedAt = RevocationTimeOf(EntryData, EntryDataSize, Type);
  if (revokedAt == 0) return true;
  if (!Query->TimeStampAsked) {
    Query->TimeStampAsked = true;
    Query->TimeStampTrusted = IsSignatureListed(Query->SignedData, Query->SignedDataSize, kDbt, Pkcs7QueryDbtEntry);
  }
  if (Query->TimeStampTrusted == FALSE) return true;
  // A signing time beyond 2^31 - 1 seconds is negative in 32 bits, and so at or after any
  // revocation time.
  const UINT64 signedAt = static_cast<UINT64>(static_cast<INT64>(gImageSecurity.VerifyState.SigningTime));
  return signedAt >= revokedAt;
}

// Whether the entry matches, and so ends the walk; a certificate or certificate hash through
// the crypto service, with the side effects its code has.
bool EntryMatches(SignatureQuery* Query, EntryKind Kind, const EFI_GUID& Type, UINT32 SignatureSize,
                  const UINT8* EntryData, UINT64 EntryOffset) {
  ImageVerifyState& state = gImageSecurity.VerifyState;
  const UINTN entryDataSize = SignatureSize - sizeof(EFI_GUID);
  if (Kind == EntryDigest) {
    return entryDataSize == state.DigestSize && MemCompare(EntryData, state.Digest, state.DigestSize) == 0;
  }
  void* digest = state.Digest;
  // The service is handed a word of its own: a dbt match overwrites it with the signing time.
  UINTN sizeWord = state.DigestSize;
  if (EFI_ERROR(CryptoPkcs7Query(Query->SignedData, Query->SignedDataSize, EntryData, entryDataSize, &digest, &sizeWord,
                                 Query->QueryCode, Pkcs7QueryClassEntry))) {
    return false;
  }
  switch (Query->QueryCode) {
    case Pkcs7QueryDbEntry:
      state.AuthorizingEntryOffset = static_cast<UINT32>(EntryOffset);
      state.AuthorizingEntrySize = SignatureSize;
      return true;
    case Pkcs7QueryDbtEntry:
      state.SigningTime = static_cast<INT32>(static_cast<UINT32>(sizeWord));
      return true;
    default:
      return Kind == EntryCertificate || RevocationForbids(Query, EntryData, entryDataSize, Type);
  }
}

bool ListMatches(SignatureQuery* Query, const SignatureDatabaseData& Data, const SignatureListView& List) {
  const EntryKind kind = KindOf(List.SignatureType, gImageSecurity.VerifyState);
  if (kind == EntryIgnored) return false;  // a list type that says nothing about signatures
  for (UINT64 index = 0; index < List.EntryCount; ++index) {
    const UINT64 entryOffset = List.EntriesOffset + index * List.SignatureSize;
    if (EntryMatches(Query, kind, List.SignatureType, List.SignatureSize, SignatureEntryData(Data, List, index),
                     entryOffset)) {
      return true;
    }
  }
  return false;
}

}  // namespace

BOOLEAN IsSignatureListed(const void* SignedData, UINTN SignedDataSize, const SignatureDatabase& Database,
                          UINT8 QueryCode) {
  gImageSecurity.VerifyState.SigningTime = 0;
  SignatureQuery query = {SignedData, SignedDataSize, QueryCode, false, FALSE};
  return SomeSignatureListMatches(Database, [&query](const SignatureDatabaseData& Data, const SignatureListView& List) {
    return ListMatches(&query, Data, List);
  });
}
