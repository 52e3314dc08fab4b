// The time-stamp countersignatures of an Authenticode signature, each over the signer's
// signature value (its encrypted digest), and whether one of them verifies up to a dbt entry:
// - an RFC 3161 token in the signer's unsigned attribute 1.3.6.1.4.1.311.3.3.1, a CMS
//   SignedData of a TSTInfo whose message imprint is the hash of that value; the signing time
//   is the TSTInfo's genTime, never the time-stamping authority's own signingTime attribute;
// - a legacy countersignature in the unsigned attribute 1.2.840.113549.1.9.6, a SignerInfo
//   whose messageDigest attribute is the hash of that value and whose signed attributes verify
//   re-encoded as a SET; the signing time is its signingTime attribute.
#pragma once
#include <vector>

#include "sim/crypto/authenticode_signature.h"
#include "sim/crypto/query_answer.h"
#include "sim/crypto/signature_entry.h"

namespace sim::crypto {

class TimeStamps {
 public:
  explicit TimeStamps(const AuthenticodeSignature& signature) : signature_(signature) {}

  // Success with the signing time when a time-stamp verifies up to a certificate the entry
  // names; EFI_NOT_FOUND when the signature carries none; EFI_SECURITY_VIOLATION otherwise.
  QueryAnswer TrustedBy(const SignatureEntry& entry) const;

 private:
  QueryAnswer VerifyToken(const ASN1_TYPE& value, const SignatureEntry& entry) const;
  QueryAnswer VerifyCountersignature(const ASN1_TYPE& value, const SignatureEntry& entry) const;
  // Whether `leaf` verifies up to a certificate the entry names, with `certificates` as the
  // intermediates; `why` says why not.
  bool VerifiesUpToEntry(const X509Certificate& leaf, const CarriedCertificates& certificates,
                         const SignatureEntry& entry, std::string& why) const;

  const AuthenticodeSignature& signature_;
};

}  // namespace sim::crypto
