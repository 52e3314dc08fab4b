// One Authenticode signature of an image: a PKCS#7 SignedData whose content is an
// SpcIndirectDataContent (the image's digest and its algorithm), signed by exactly one signer.
// Parsed once when the service is first asked about it, it answers the db and dbx questions;
// TimeStamps answers the dbt question.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/crypto/carried_certificates.h"
#include "sim/crypto/digest_algorithm.h"
#include "sim/crypto/openssl_handles.h"
#include "sim/crypto/query_answer.h"
#include "sim/crypto/signature_entry.h"

namespace sim::crypto {

class AuthenticodeSignature {
 public:
  // Reads the SignedData `der` starts with; bytes after it (the padding of a certificate-table
  // entry) are ignored. Throws CryptoError (EFI_INVALID_PARAMETER) for bytes that are not a
  // PKCS#7 SignedData of SpcIndirectDataContent with exactly one SignerInfo.
  explicit AuthenticodeSignature(std::span<const UINT8> der);

  // The algorithm of the signed image digest; null when the signature names another one.
  const DigestAlgorithm* ImageDigestAlgorithm() const { return digestAlgorithm_; }
  std::span<const UINT8> SignedImageDigest() const { return signedDigest_; }
  // The signer's certificate when the signature carries it; null otherwise.
  const X509Certificate* Signer() const { return signer_; }
  std::string SignerText() const;
  const CarriedCertificates& Certificates() const { return certificates_; }
  PKCS7_SIGNER_INFO* SignerInfo() const { return signerInfo_; }
  // The signer's signature value (its encrypted digest), over which time-stamps are made.
  std::span<const UINT8> EncryptedDigest() const;

  // The signer's chain among the carried certificates, signer first (empty without a signer),
  // and the carried certificates not in it.
  std::vector<const X509Certificate*> SignerChain() const;
  std::vector<const X509Certificate*> OtherCertificates() const;

  // db: the signature verifies, its chain ends at a certificate the entry names (the entry's
  // own, or one of the chain with the entry's to-be-signed hash), and it signs `imageDigest`.
  QueryAnswer TrustedBy(const SignatureEntry& entry, std::span<const UINT8> imageDigest) const;
  // dbx: the entry's certificate is in the signer's chain or the chain verifies up to it; or a
  // certificate of the chain has the entry's to-be-signed hash.
  QueryAnswer ForbiddenBy(const SignatureEntry& entry) const;

 private:
  // The signer for a question about `entry`: the carried one, or the entry's certificate when
  // the signature names it as signer without carrying it.
  const X509Certificate* SignerFor(const SignatureEntry& entry) const;
  // Whether the signer's signature over the signed content verifies (computed once per signer).
  bool SignatureVerifies(const X509Certificate& signer, std::string& why) const;

  Pkcs7Ptr pkcs7_;
  PKCS7_SIGNER_INFO* signerInfo_ = nullptr;  // owned by pkcs7_
  std::span<const UINT8> content_;           // the SpcIndirectDataContent's content octets, in pkcs7_
  const DigestAlgorithm* digestAlgorithm_ = nullptr;
  std::span<const UINT8> signedDigest_;  // in pkcs7_
  CarriedCertificates certificates_;
  const X509Certificate* signer_ = nullptr;  // in certificates_

  struct SignatureCheck {
    const X509* signer;
    bool verifies;
    std::string why;
  };
  mutable std::vector<SignatureCheck> signatureChecks_;
};

}  // namespace sim::crypto
