// One X.509 certificate with the DER encoding the service reads it from: certificate sets point
// at that encoding, and to-be-signed hashes are taken from its raw bytes, never from a
// re-encoding.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "sim/crypto/digest_algorithm.h"
#include "sim/crypto/openssl_handles.h"

namespace sim::crypto {

class X509Certificate {
 public:
  // The certificate `der` starts with; bytes after it are not looked at. Throws CryptoError
  // (EFI_INVALID_PARAMETER) when the bytes do not start with one.
  static X509Certificate Parse(std::span<const UINT8> der);
  // A certificate that OpenSSL parsed as part of a larger structure; this takes a reference of
  // its own. Throws CryptoError when it cannot be encoded.
  static X509Certificate Share(X509* certificate);

  X509* Get() const { return certificate_.get(); }
  std::span<const UINT8> Der() const { return der_; }
  // The subject in RFC 2253 form ("CN=Test Root,O=Example"), for records.
  std::string Subject() const;
  // The hash of the to-be-signed part (the certificate's first element, as encoded); empty when
  // the encoding does not have one.
  std::vector<UINT8> TbsHash(const DigestAlgorithm& algorithm) const;
  bool SameAs(const X509Certificate& other) const;

 private:
  X509Certificate(X509Ptr certificate, std::vector<UINT8> der);

  X509Ptr certificate_;
  std::vector<UINT8> der_;
};

// The subject of any certificate in RFC 2253 form; "" for none.
std::string SubjectText(const X509* certificate);
// True when `object` is the object identifier whose content octets are `oid`.
bool HasOid(const ASN1_OBJECT* object, std::span<const UINT8> oid);
// `bytes` hashed with `algorithm` in one go.
std::vector<UINT8> HashBytes(const EVP_MD* algorithm, std::span<const UINT8> bytes);

}  // namespace sim::crypto
