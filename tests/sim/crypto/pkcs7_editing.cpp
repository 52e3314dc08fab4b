/*
 * Decodes a DER signature into an OpenSSL PKCS7 structure, changes it in memory and encodes it
 * again, so that tests get signatures that are odd in exactly one respect. Parse and Encode frame
 * each edit, and SignerInfoOf gives access to the part being edited. Handles free the top-level
 * objects, while objects added to a structure belong to it from then on. Problems are recorded as
 * test failures, and input that cannot be read gives an empty vector, so callers can go on without
 * a crash.
 */
#include "tests/sim/crypto/pkcs7_editing.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "sim/crypto/openssl_handles.h"

namespace sim::test {
namespace {

using crypto::Pkcs7Ptr;
using crypto::X509Ptr;
using EvpPkeyPtr = crypto::OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;

// d2i_PKCS7 advances the pointer it is given, so it works on a copy. The expectation is not fatal:
// a null handle is still returned, and each caller has to test it.
Pkcs7Ptr Parse(std::span<const UINT8> der) {
  const unsigned char* cursor = der.data();
  Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  EXPECT_TRUE(pkcs7) << "not a PKCS#7 signature";
  return pkcs7;
}

// With a null output pointer, i2d_PKCS7 allocates the buffer itself, which must be released with
// OPENSSL_free. An encoding error gives a negative length, which std::max turns into an empty
// vector.
std::vector<UINT8> Encode(PKCS7* pkcs7) {
  unsigned char* der = nullptr;
  const int length = i2d_PKCS7(pkcs7, &der);
  EXPECT_GT(length, 0);
  std::vector<UINT8> bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

// The pointer is borrowed from `pkcs7` and lives no longer than it. Callers dereference it without
// a test, so the signature must have at least one SignerInfo.
PKCS7_SIGNER_INFO* SignerInfoOf(PKCS7* pkcs7) { return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(pkcs7), 0); }

// The PEM reader is a template argument because OpenSSL's readers for certificates and private
// keys have the same shape. The caller owns the result, which is null if the file cannot be opened
// or parsed.
template <typename T, T* (*Read)(BIO*, T**, pem_password_cb*, void*)>
T* ReadPem(const std::filesystem::path& file) {
  const crypto::BioPtr in(BIO_new_file(file.c_str(), "r"));
  return in ? Read(in.get(), nullptr, nullptr, nullptr) : nullptr;
}

}  // namespace

std::vector<UINT8> WithTwoSignerInfos(std::span<const UINT8> signature) {
  const Pkcs7Ptr pkcs7 = Parse(signature);
  if (!pkcs7) return {};
  // The copy must be a deep one: the structure frees each SignerInfo in its stack, so pushing the
  // same pointer again would free it twice.
  auto* copy =
      static_cast<PKCS7_SIGNER_INFO*>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_SIGNER_INFO), SignerInfoOf(pkcs7.get())));
  EXPECT_GT(sk_PKCS7_SIGNER_INFO_push(PKCS7_get_signer_info(pkcs7.get()), copy), 0);
  return Encode(pkcs7.get());
}

std::vector<UINT8> WithAlteredSignatureValue(std::span<const UINT8> signature) {
  const Pkcs7Ptr pkcs7 = Parse(signature);
  if (!pkcs7) return {};
  // Flipping one bit in place keeps the length, so the DER stays well formed and only the
  // cryptographic check can fail.
  SignerInfoOf(pkcs7.get())->enc_digest->data[7] ^= 0x01;
  return Encode(pkcs7.get());
}

std::vector<UINT8> SignedPlainData(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  const X509Ptr signer(ReadPem<X509, PEM_read_bio_X509>(certificate));
  const EvpPkeyPtr signerKey(ReadPem<EVP_PKEY, PEM_read_bio_PrivateKey>(key));
  static constexpr char kData[] = "plain data";
  // The size leaves out the terminating null, so the signed content is the ten characters alone.
  const crypto::BioPtr data(BIO_new_mem_buf(kData, sizeof kData - 1));
  const Pkcs7Ptr pkcs7(signer && signerKey && data
                           ? PKCS7_sign(signer.get(), signerKey.get(), nullptr, data.get(), PKCS7_BINARY)
                           : nullptr);
  if (!pkcs7) {
    ADD_FAILURE() << "cannot sign plain data";
    return {};
  }
  return Encode(pkcs7.get());
}

std::vector<UINT8> WithLegacyCountersignature(std::span<const UINT8> signature,
                                              const std::filesystem::path& authorityCertificate,
                                              const std::filesystem::path& authorityKey, std::time_t time,
                                              CountersignatureFault fault) {
  const Pkcs7Ptr pkcs7 = Parse(signature);
  const X509Ptr authority(ReadPem<X509, PEM_read_bio_X509>(authorityCertificate));
  const EvpPkeyPtr key(ReadPem<EVP_PKEY, PEM_read_bio_PrivateKey>(authorityKey));
  if (!pkcs7 || !authority || !key) {
    ADD_FAILURE() << "cannot read the signature or the authority";
    return {};
  }
  PKCS7_SIGNER_INFO* signer = SignerInfoOf(pkcs7.get());

  const crypto::Pkcs7SignerInfoPtr counter(PKCS7_SIGNER_INFO_new());
  // Fills in the authority's issuer and serial number, the digest algorithm and the key that
  // PKCS7_SIGNER_INFO_sign uses later.
  EXPECT_EQ(PKCS7_SIGNER_INFO_set(counter.get(), authority.get(), key.get(), EVP_sha256()), 1);
  EXPECT_EQ(
      PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)), 1);
  // The attribute takes ownership of this object once it is added, so it is not freed here. The
  // same goes for `messageDigest` and `sequence` below.
  ASN1_UTCTIME* signingTime = ASN1_UTCTIME_set(nullptr, time);
  EXPECT_EQ(PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_signingTime, V_ASN1_UTCTIME, signingTime), 1);

  // The message digest: of the signer's signature value, or of something else.
  std::vector<UINT8> over(signer->enc_digest->data, signer->enc_digest->data + signer->enc_digest->length);
  // Only the copy is changed. The signer's own value stays intact, so the countersignature is
  // properly signed but speaks of other data.
  if (fault == CountersignatureFault::OverOtherData) over[0] ^= 0x01;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EXPECT_EQ(EVP_Digest(over.data(), over.size(), digest, &digestLength, EVP_sha256(), nullptr), 1);
  ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(messageDigest, digest, static_cast<int>(digestLength));
  EXPECT_EQ(PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, messageDigest), 1);
  // Signing has to follow the last signed attribute, because the signature covers the encoded set
  // of them.
  EXPECT_EQ(PKCS7_SIGNER_INFO_sign(counter.get()), 1);
  if (fault == CountersignatureFault::BrokenSignature) counter->enc_digest->data[10] ^= 0x01;

  // The attribute holds the countersignature as a ready-made SEQUENCE, so it is encoded first and
  // wrapped in a string. ASN1_STRING_set copies the bytes, which is why `encoded` can be freed
  // right after.
  unsigned char* encoded = nullptr;
  const int length = i2d_PKCS7_SIGNER_INFO(counter.get(), &encoded);
  EXPECT_GT(length, 0);
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, encoded, length);
  OPENSSL_free(encoded);
  // An unsigned attribute lies outside what the signer signed, so adding it leaves the original
  // signature valid.
  EXPECT_EQ(PKCS7_add_attribute(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, sequence), 1);
  // PKCS7_add_certificate takes a reference of its own, so the `authority` handle still releases
  // only its own.
  if (fault != CountersignatureFault::AuthorityNotCarried)
    EXPECT_EQ(PKCS7_add_certificate(pkcs7.get(), authority.get()), 1);
  return Encode(pkcs7.get());
}

}  // namespace sim::test
