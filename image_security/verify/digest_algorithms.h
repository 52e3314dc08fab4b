// The digest algorithms an image is hashed with, by index (image_verify_state.h): the digest's
// size, the signature-list type that names it in db and dbx, and the algorithm HashRegions is
// asked for.
#pragma once
#include "uefi/base_types.h"

struct DigestAlgorithmRow {
  UINTN DigestSize;
  const EFI_GUID* CertType;
  const EFI_GUID* HashAlgorithm;
};

// The row of Index, or null for an index beyond the table.
const DigestAlgorithmRow* DigestAlgorithmOf(UINT32 Index);

// The certificate-hash list types (EFI_CERT_X509_SHA*) and the size of the to-be-signed hash
// their entries start with; 0 for any other type.
UINTN CertificateHashSizeOf(const EFI_GUID& SignatureType);
