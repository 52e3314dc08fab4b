// The four hash algorithms of Secure Boot verification, as the service names them to its
// callers (an index and a hash GUID), as signatures name them (an object identifier) and as
// OpenSSL names them.
#pragma once
#include <span>
#include <string_view>

#include "uefi/base_types.h"

namespace sim::crypto {

struct DigestAlgorithm {
  UINT8 index;                 // the index code 6 answers: 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512
  std::string_view name;       // "SHA-256", for records
  const EFI_GUID* hashGuid;    // the GUID HashRegions is asked with
  UINTN digestSize;            // bytes
  std::span<const UINT8> oid;  // content octets of the algorithm's object identifier
  const char* openSslName;     // for EVP_MD_fetch
};

std::span<const DigestAlgorithm> DigestAlgorithms();
// The algorithm with this hash GUID, object identifier or digest size; null when none has it.
const DigestAlgorithm* DigestAlgorithmByGuid(const EFI_GUID& guid);
const DigestAlgorithm* DigestAlgorithmByOid(std::span<const UINT8> oid);
const DigestAlgorithm* DigestAlgorithmBySize(UINTN digestSize);

}  // namespace sim::crypto
