/*
 * Parses an Authenticode signature, a PKCS#7 SignedData whose content carries an image digest, and
 * answers whether a signature database entry vouches for it or forbids it. The constructor does
 * all the parsing and throws on a malformed structure, so the other methods can rely on a single
 * SignerInfo and a signed digest. The signer's certificate is the one part that may be missing,
 * and the methods that use it test for that. The signature check and the chain checks are
 * separate, so one signature result serves questions about many entries.
 */
#include "sim/crypto/authenticode_signature.h"

#include <algorithm>

#include "sim/crypto/crypto_error.h"
#include "sim/crypto/der_reader.h"

namespace sim::crypto {
namespace {

// SpcIndirectDataContent, 1.3.6.1.4.1.311.2.1.4: the content type of Authenticode.
constexpr UINT8 kSpcIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};

[[noreturn]] void Malformed(const std::string& what) { throw CryptoError(EFI_INVALID_PARAMETER, what); }

}  // namespace

AuthenticodeSignature::AuthenticodeSignature(std::span<const UINT8> der) {
  const unsigned char* cursor = der.data();
  // Owns the parsed structure that signerInfo_, content_ and signedDigest_ point into, so it must
  // live unchanged as long as they do.
  pkcs7_.reset(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  if (!pkcs7_) Malformed("not a PKCS#7 structure: " + TakeOpenSslError());
  if (!PKCS7_type_is_signed(pkcs7_.get()) || pkcs7_->d.sign == nullptr) Malformed("not a PKCS#7 SignedData");
  PKCS7_SIGNED* signedData = pkcs7_->d.sign;

  // A missing set counts as zero signers and is refused by the same test as an empty one.
  const STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = signedData->signer_info;
  const int signers = signerInfos != nullptr ? sk_PKCS7_SIGNER_INFO_num(signerInfos) : 0;
  if (signers != 1) Malformed(std::to_string(signers) + " SignerInfos where one is required");
  signerInfo_ = sk_PKCS7_SIGNER_INFO_value(signerInfos, 0);

  // The signed content: its type must be checked before the union is read.
  const PKCS7* contents = signedData->contents;
  if (contents == nullptr || contents->type == nullptr || !HasOid(contents->type, kSpcIndirectDataOid))
    Malformed("the signed content is not SpcIndirectDataContent");
  // OpenSSL has no type of its own for this content and leaves it as a generic ASN1_TYPE, whose
  // kind must be checked before its sequence is read.
  const ASN1_TYPE* content = contents->d.other;
  if (content == nullptr || content->type != V_ASN1_SEQUENCE || content->value.sequence == nullptr)
    Malformed("the signature carries no SpcIndirectDataContent");
  // OpenSSL keeps a SEQUENCE here with its tag and length, but PKCS#7 signs only the octets after
  // them. For the bytes 30 03 02 01 05, content_ becomes 02 01 05.
  const std::span<const UINT8> encoded(content->value.sequence->data,
                                       static_cast<size_t>(content->value.sequence->length));
  const std::optional<std::span<const UINT8>> octets = DerContent(encoded, kDerSequence);
  if (!octets) Malformed("the SpcIndirectDataContent is not a DER SEQUENCE");
  content_ = *octets;

  // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
  DerReader fields(content_);
  std::optional<DerElement> digestInfo;
  // The first read only steps over the data field; the second, reached only if the first
  // succeeded, takes the DigestInfo.
  if (!fields.Next(kDerSequence) || !(digestInfo = fields.Next(kDerSequence)))
    Malformed("the SpcIndirectDataContent has no DigestInfo");
  DerReader digestFields(digestInfo->content);
  const std::optional<DerElement> algorithm = digestFields.Next(kDerSequence);
  const std::optional<DerElement> digest = digestFields.Next(kDerOctetString);
  std::optional<DerElement> oid;
  // Without an algorithm, oid stays empty and the test below refuses both cases.
  if (algorithm) oid = DerReader(algorithm->content).Next(kDerObjectIdentifier);
  if (!oid || !digest) Malformed("the DigestInfo is malformed");
  digestAlgorithm_ = DigestAlgorithmByOid(oid->content);
  signedDigest_ = digest->content;

  if (signedData->cert != nullptr) certificates_.Add(signedData->cert);
  // The certificates must be added before this search. Finding no match is not an error here:
  // signer_ stays null.
  if (const PKCS7_ISSUER_AND_SERIAL* id = signerInfo_->issuer_and_serial; id != nullptr)
    signer_ = certificates_.FindByIssuerAndSerial(id->issuer, id->serial);
}

std::string AuthenticodeSignature::SignerText() const { return signer_ != nullptr ? signer_->Subject() : ""; }

std::span<const UINT8> AuthenticodeSignature::EncryptedDigest() const {
  const ASN1_OCTET_STRING* value = signerInfo_->enc_digest;
  if (value == nullptr) return {};
  return {value->data, static_cast<size_t>(value->length)};
}

std::vector<const X509Certificate*> AuthenticodeSignature::SignerChain() const {
  if (signer_ == nullptr) return {};
  return certificates_.IssuerChain(*signer_);
}

std::vector<const X509Certificate*> AuthenticodeSignature::OtherCertificates() const {
  const std::vector<const X509Certificate*> chain = SignerChain();
  std::vector<const X509Certificate*> others;
  // Compares addresses, not contents: the chain is expected to point at the elements of
  // certificates_ itself.
  for (const X509Certificate& c : certificates_.All())
    if (std::find(chain.begin(), chain.end(), &c) == chain.end()) others.push_back(&c);
  return others;
}

// Checks the signature with this certificate's key and remembers the result, failures and their
// reason included. The key is the address of the X509 object, not its contents.
bool AuthenticodeSignature::SignatureVerifies(const X509Certificate& signer, std::string& why) const {
  for (const SignatureCheck& check : signatureChecks_)
    if (check.signer == signer.Get()) {
      why = check.why;
      return check.verifies;
    }
  const X509StackView signers(sk_X509_new_null());
  const X509StorePtr store(X509_STORE_new());
  // PKCS7_verify copies a memory BIO it is given into one of its own, which it leaks when the
  // signature names a digest it does not know; read through a buffer BIO, it reads ours.
  const BioPtr content(BIO_new_mem_buf(content_.data(), static_cast<int>(content_.size())));
  // The buffer BIO must head the chain, since it is the one handed to PKCS7_verify.
  const BioPtr reader(BIO_new(BIO_f_buffer()));
  if (!signers || !store || !content || !reader || sk_X509_push(signers.get(), signer.Get()) <= 0)
    throw std::bad_alloc();
  // PKCS7_NOINTERN limits the signer search to the one certificate pushed above, and
  // PKCS7_NOVERIFY skips the chain, which is why the store can stay empty.
  BIO_push(reader.get(), content.get());
  // The signature over the content octets only; the chain is each question's own.
  const bool verifies = PKCS7_verify(pkcs7_.get(), signers.get(), store.get(), reader.get(), nullptr,
                                     PKCS7_BINARY | PKCS7_NOVERIFY | PKCS7_NOINTERN) == 1;
  (void)BIO_pop(reader.get());  // each handle frees its own BIO
  why = verifies ? "" : TakeOpenSslError();
  signatureChecks_.push_back({signer.Get(), verifies, why});
  return verifies;
}

QueryAnswer AuthenticodeSignature::TrustedBy(const SignatureEntry& entry, std::span<const UINT8> imageDigest) const {
  // Ties the signature to this image first: one that verifies but was made over another image's
  // digest stops here.
  if (imageDigest.size() != signedDigest_.size() || !std::ranges::equal(signedDigest_, imageDigest))
    return {EFI_SECURITY_VIOLATION, "the signature is for another image digest"};
  if (signer_ == nullptr) return {EFI_SECURITY_VIOLATION, "the signature does not carry its signer's certificate"};
  std::string why;
  if (!SignatureVerifies(*signer_, why)) return {EFI_SECURITY_VIOLATION, "the signature does not verify: " + why};

  // An entry is either a certificate, which serves as the anchor itself, or a hash, for which the
  // anchor must be found in the signer's chain.
  if (const X509Certificate* anchor = entry.Certificate()) {
    if (certificates_.VerifiesUpTo(signer_->Get(), anchor->Get(), why))
      return {EFI_SUCCESS, "the signer's chain verifies up to the entry"};
    return {EFI_SECURITY_VIOLATION, "the signer's chain does not verify up to the entry: " + why};
  }
  // Tells a hash that matched nothing from one that matched a certificate the chain did not verify
  // up to. If the entry has the hash of the signer's issuer, the signer is skipped, the issuer
  // sets named, and the chain check decides.
  bool named = false;
  for (const X509Certificate* c : SignerChain()) {
    if (!entry.Names(*c)) continue;
    named = true;
    if (certificates_.VerifiesUpTo(signer_->Get(), c->Get(), why))
      return {EFI_SUCCESS, "the signer's chain verifies up to " + c->Subject() + ", which has the entry's hash"};
  }
  if (named)
    return {EFI_SECURITY_VIOLATION,
            "the signer's chain does not verify up to the certificate with the entry's hash: " + why};
  return {EFI_SECURITY_VIOLATION, "no certificate of the signer's chain has the entry's hash"};
}

// EFI_SUCCESS means the entry matches, so the signature is forbidden. A certificate named by the
// entry is enough, with no chain verification.
QueryAnswer AuthenticodeSignature::ForbiddenBy(const SignatureEntry& entry) const {
  if (signer_ == nullptr) return {EFI_NOT_FOUND, "the signature does not carry its signer's certificate"};
  for (const X509Certificate* c : SignerChain())
    if (entry.Names(*c))
      return {EFI_SUCCESS, entry.Certificate() != nullptr
                               ? c->Subject() + " of the signer's chain is the entry"
                               : c->Subject() + " of the signer's chain has the entry's hash"};
  std::string why;
  // Covers an entry certificate that the loop did not find in the chain but that the signer's
  // chain still verifies up to. A hash entry has no certificate to try.
  if (const X509Certificate* anchor = entry.Certificate();
      anchor != nullptr && certificates_.VerifiesUpTo(signer_->Get(), anchor->Get(), why))
    return {EFI_SUCCESS, "the signer's chain verifies up to the entry"};
  return {EFI_NOT_FOUND, "the entry is not in the signer's chain"};
}

}  // namespace sim::crypto
