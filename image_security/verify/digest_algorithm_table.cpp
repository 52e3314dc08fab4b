/*
 * Maps an algorithm index to its digest size and GUIDs, and a certificate-hash list type to the
 * length of its hash. The first table is reached by position, so its row order must match the
 * index constants; the second is searched by GUID, so its order is free.
 */
#include "image_security/verify/digest_algorithms.h"

#include "image_security/verify/image_verify_state.h"
#include "uefi/guids.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/signature_list.h"

namespace {

// Digest size, certificate type in signature lists, hash algorithm; by algorithm index.
constexpr DigestAlgorithmRow DigestAlgorithmTable[] = {
    {20, &EFI_CERT_SHA1_GUID, &EFI_HASH_ALGORITHM_SHA1_GUID},
    {32, &EFI_CERT_SHA256_GUID, &EFI_HASH_ALGORITHM_SHA256_GUID},
    {48, &EFI_CERT_SHA384_GUID, &EFI_HASH_ALGORITHM_SHA384_GUID},
    {64, &EFI_CERT_SHA512_GUID, &EFI_HASH_ALGORITHM_SHA512_GUID},
};
// Ties the row count to the bound that DigestAlgorithmOf checks; rows in the wrong order would
// still compile.
static_assert(sizeof(DigestAlgorithmTable) / sizeof(DigestAlgorithmTable[0]) == DigestNone);

struct CertificateHashRow {
  const EFI_GUID* SignatureType;
  UINTN ToBeSignedHashSize;
};

// Signature-list type, bytes of the to-be-signed hash before the revocation time.
constexpr CertificateHashRow CertificateHashTable[] = {
    {&EFI_CERT_X509_SHA256_GUID, 32},
    {&EFI_CERT_X509_SHA384_GUID, 48},
    {&EFI_CERT_X509_SHA512_GUID, 64},
};
static_assert(sizeof(CertificateHashTable) / sizeof(CertificateHashTable[0]) == 3);

}  // namespace

const DigestAlgorithmRow* DigestAlgorithmOf(UINT32 Index) {
  // DigestNone itself yields null, which makes ComputeImageDigest return FALSE.
  return Index < DigestNone ? &DigestAlgorithmTable[Index] : nullptr;
}

UINTN CertificateHashSizeOf(const EFI_GUID& SignatureType) {
  for (const CertificateHashRow& row : CertificateHashTable) {
    if (GuidEquals(*row.SignatureType, SignatureType)) return row.ToBeSignedHashSize;
  }
  // No row has size 0, so this value can only mean an unlisted type.
  return 0;
}
