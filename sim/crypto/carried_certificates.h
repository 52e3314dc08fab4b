// The certificates a signature carries, and the chain questions the service asks of them: which
// of them form a certificate's chain of issuers, and whether that chain verifies up to a given
// trust anchor. Verification follows firmware practice: the anchor may be any certificate of the
// chain (a db entry is often an intermediate), validity periods are not checked (firmware has no
// trusted clock) and no key purpose or extended key usage is required.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "sim/crypto/x509_certificate.h"

namespace sim::crypto {

class CarriedCertificates {
 public:
  // Adds each certificate of `stack` not already held (by encoding). Throws CryptoError for a
  // certificate that cannot be encoded.
  void Add(const STACK_OF(X509) * stack);
  void Add(X509Certificate certificate);

  std::span<const X509Certificate> All() const { return certificates_; }
  // The held certificate with this issuer and serial number (how a SignerInfo names its
  // signer); null when none.
  const X509Certificate* FindByIssuerAndSerial(const X509_NAME* issuer, const ASN1_INTEGER* serial) const;

  // `leaf` first, then its issuer among these certificates, and that one's issuer, until a
  // certificate issues itself or no issuer is held. Issuers are matched by name and key
  // identifiers, not by signature: this is the chain a revocation looks at.
  std::vector<const X509Certificate*> IssuerChain(const X509Certificate& leaf) const;
  // True when `leaf` verifies up to `anchor`, with these certificates as the intermediates and
  // `anchor` as the only trusted one. Otherwise false, with OpenSSL's reason in `why`.
  bool VerifiesUpTo(X509* leaf, X509* anchor, std::string& why) const;

 private:
  std::vector<X509Certificate> certificates_;
};

}  // namespace sim::crypto
