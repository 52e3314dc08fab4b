/*
 * Pairs a parsed OpenSSL certificate with its DER bytes, and answers comparisons and to-be-signed
 * hashes from those bytes. Parse and Share both leave der_ holding a single certificate's
 * encoding. They throw CryptoError on failure, while the hash and text helpers answer with an
 * empty value.
 */
#include "sim/crypto/x509_certificate.h"

#include <algorithm>

#include "sim/crypto/crypto_error.h"
#include "sim/crypto/der_reader.h"
#include "uefi/status.h"

namespace sim::crypto {

X509Certificate::X509Certificate(X509Ptr certificate, std::vector<UINT8> der)
    : certificate_(std::move(certificate)), der_(std::move(der)) {}

X509Certificate X509Certificate::Parse(std::span<const UINT8> der) {
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate) throw CryptoError(EFI_INVALID_PARAMETER, "not an X.509 certificate: " + TakeOpenSslError());
  // d2i_X509 has moved the cursor past the certificate. With 1000 bytes of certificate and 8 of
  // padding, der_ gets 1000, so padding cannot make SameAs fail.
  const auto consumed = static_cast<size_t>(cursor - der.data());
  return X509Certificate(std::move(certificate), std::vector<UINT8>(der.begin(), der.begin() + consumed));
}

X509Certificate X509Certificate::Share(X509* certificate) {
  unsigned char* encoded = nullptr;
  const int length = i2d_X509(certificate, &encoded);
  if (length <= 0) throw CryptoError(EFI_INVALID_PARAMETER, "a certificate cannot be encoded: " + TakeOpenSslError());
  const OpenSslBytesPtr owned(encoded);
  // The handle made on the next line will free one reference, so one is added for it; the caller's
  // own stays untouched.
  X509_up_ref(certificate);
  return X509Certificate(X509Ptr(certificate), std::vector<UINT8>(encoded, encoded + length));
}

std::string X509Certificate::Subject() const { return SubjectText(certificate_.get()); }

std::vector<UINT8> X509Certificate::TbsHash(const DigestAlgorithm& algorithm) const {
  // Steps inside the outer SEQUENCE, whose first element is the to-be-signed part. It is hashed as
  // `whole`, because the hash covers its tag and length too.
  const std::optional<std::span<const UINT8>> body = DerContent(der_, kDerSequence);
  if (!body) return {};
  DerReader reader(*body);
  const std::optional<DerElement> tbs = reader.Next(kDerSequence);
  if (!tbs) return {};
  const EvpMdPtr md(EVP_MD_fetch(nullptr, algorithm.openSslName, nullptr));
  if (!md) return {};
  return HashBytes(md.get(), tbs->whole);
}

bool X509Certificate::SameAs(const X509Certificate& other) const { return std::ranges::equal(der_, other.der_); }

std::string SubjectText(const X509* certificate) {
  if (certificate == nullptr) return {};
  const BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) return {};
  char* text = nullptr;
  // The text still belongs to the BIO, so it is copied into a string before `out` is destroyed.
  const long length = BIO_get_mem_data(out.get(), &text);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

bool HasOid(const ASN1_OBJECT* object, std::span<const UINT8> oid) {
  // A null object counts as length 0 and matches nothing, not even an empty `oid`.
  const int length = object != nullptr ? OBJ_length(object) : 0;
  return length > 0 && std::ranges::equal(std::span(OBJ_get0_data(object), static_cast<size_t>(length)), oid);
}

std::vector<UINT8> HashBytes(const EVP_MD* algorithm, std::span<const UINT8> bytes) {
  // Starts at the largest digest size and is cut to the real one afterwards, 32 bytes for SHA-256.
  std::vector<UINT8> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm, nullptr) != 1) return {};
  digest.resize(length);
  return digest;
}

}  // namespace sim::crypto
