// One signature-list entry as the crypto service is handed it (an EFI_SIGNATURE_DATA less its
// owner GUID). The service is not told the list's type, so it tells the two kinds by content:
// - a certificate entry (EFI_CERT_X509_GUID lists) is a DER X.509 certificate;
// - a certificate-hash entry (EFI_CERT_X509_SHA256/384/512_GUID lists) is the hash of a
//   certificate's to-be-signed part, 32, 48 or 64 bytes, followed by a 16-byte EFI_TIME of
//   revocation, so 48, 64 or 80 bytes in all.
// Entry data that parses as a certificate is one (no certificate is as short as 80 bytes); any
// other entry of those three sizes is a certificate hash. The revocation time is the caller's
// to apply; the service ignores it.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/crypto/x509_certificate.h"

namespace sim::crypto {

inline constexpr size_t kRevocationTimeBytes = 16;  // sizeof(EFI_TIME)

class SignatureEntry {
 public:
  // Throws CryptoError (EFI_INVALID_PARAMETER) for entry data that is neither kind.
  explicit SignatureEntry(std::span<const UINT8> data);

  // The entry's certificate; null for a certificate-hash entry.
  const X509Certificate* Certificate() const { return certificate_ ? &*certificate_ : nullptr; }
  // True when `certificate` is what the entry names: the same certificate, or one whose
  // to-be-signed hash is the entry's.
  bool Names(const X509Certificate& certificate) const;
  // "certificate CN=Test Root" or "certificate hash SHA-256 5f1c...", for records.
  std::string Describe() const;

 private:
  std::optional<X509Certificate> certificate_;
  const DigestAlgorithm* hashAlgorithm_ = nullptr;
  std::vector<UINT8> tbsHash_;
};

}  // namespace sim::crypto
