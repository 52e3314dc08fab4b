/*
 * Goes through the unsigned attributes of a signature's signer and answers with the first
 * time-stamp that passes its checks. Both kinds take the same path: decode, compare the stamped
 * hash with a hash of the signer's encrypted digest, read the time, verify the stamp's own
 * signature, then chain its signer up to the entry. The time is handed out only after that last
 * step. A stamp that fails becomes an EFI_SECURITY_VIOLATION answer with a reason, so the search
 * can go on to the next one.
 */
#include "sim/crypto/time_stamps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "sim/crypto/crypto_error.h"

namespace sim::crypto {
namespace {

// SPC_RFC3161_OBJID, 1.3.6.1.4.1.311.3.3.1: the unsigned attribute holding an RFC 3161 token.
constexpr UINT8 kRfc3161TokenOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};

// Seconds since 1970-01-01 00:00:00 UTC of a UTCTime or GeneralizedTime.
std::optional<INT64> EpochSeconds(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;  // a null time would mean "now"
  using namespace std::chrono;
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January
  // 2024.
  const sys_days day = year(parts.tm_year + 1900) / month(static_cast<unsigned>(parts.tm_mon + 1)) /
                       std::chrono::day(static_cast<unsigned>(parts.tm_mday));
  // Plain arithmetic on UTC fields keeps the local time zone out: 1970-01-02 01:00:00 gives 1 *
  // 86400 + 3600 = 90000.
  return INT64{day.time_since_epoch().count()} * 86400 + INT64{parts.tm_hour} * 3600 + INT64{parts.tm_min} * 60 +
         parts.tm_sec;
}

std::string TimeText(INT64 seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  // floor rounds towards the past, so times before 1970 still get a clock of zero or more: -1 is
  // 23:59:59 on 1969-12-31.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss clock{t - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return text;
}

// The span borrows the string's storage and must not outlive it; a null string gives an empty
// span.
std::span<const UINT8> Bytes(const ASN1_STRING* string) {
  if (string == nullptr) return {};
  return {ASN1_STRING_get0_data(string), static_cast<size_t>(ASN1_STRING_length(string))};
}

QueryAnswer Refused(std::string reason) { return {EFI_SECURITY_VIOLATION, std::move(reason)}; }

}  // namespace

QueryAnswer TimeStamps::TrustedBy(const SignatureEntry& entry) const {
  STACK_OF(X509_ATTRIBUTE)* attributes = signature_.SignerInfo()->unauth_attr;
  // Holds the latest refusal. Staying empty is what tells "no time-stamp at all" from
  // "time-stamps, but none accepted" after the loops.
  std::optional<QueryAnswer> failure;
  // OpenSSL reports -1 elements for a null stack, so a signer without unsigned attributes skips
  // the loop.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    const bool token = HasOid(type, kRfc3161TokenOid);
    if (!token && OBJ_obj2nid(type) != NID_pkcs9_countersignature) continue;  // another kind, a nested signature
    for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, j);
      if (value == nullptr) continue;
      QueryAnswer answer = token ? VerifyToken(*value, entry) : VerifyCountersignature(*value, entry);
      // One good time-stamp is enough, whatever was refused before it; with several good ones, the
      // first in attribute order supplies the time.
      if (answer.status == EFI_SUCCESS) return answer;
      failure = std::move(answer);
    }
  }
  if (!failure) return {EFI_NOT_FOUND, "the signature carries no time-stamp"};
  return *failure;
}

QueryAnswer TimeStamps::VerifyToken(const ASN1_TYPE& value, const SignatureEntry& entry) const {
  // The type has to be checked before the union member is read. For a SEQUENCE, OpenSSL keeps the
  // complete encoding with tag and length, which is what the d2i call below expects.
  if (value.type != V_ASN1_SEQUENCE || value.value.sequence == nullptr)
    return Refused("the RFC 3161 time-stamp is not a SEQUENCE");
  const std::span<const UINT8> der = Bytes(value.value.sequence);
  // d2i functions advance the pointer they are given, so they get a cursor of their own.
  const unsigned char* cursor = der.data();
  const CmsPtr token(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  if (!token) return Refused("the RFC 3161 time-stamp is not a CMS structure: " + TakeOpenSslError());
  if (OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
    return Refused("the RFC 3161 time-stamp is not a signed TSTInfo");
  const int signers = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(token.get()));
  // Exactly one signer is required because the authority is later taken from SignerInfo 0 alone; a
  // second one would go unexamined.
  if (signers != 1)
    return Refused("the RFC 3161 time-stamp has " + std::to_string(signers) + " SignerInfos where one is required");

  // The TSTInfo and its message imprint, which must be over this signature.
  ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
  // A detached token is a valid CMS structure without content, so both pointer levels need the
  // check.
  if (content == nullptr || *content == nullptr) return Refused("the RFC 3161 time-stamp has no TSTInfo");
  const std::span<const UINT8> tstDer = Bytes(*content);
  const unsigned char* tstCursor = tstDer.data();
  const TstInfoPtr tstInfo(d2i_TS_TST_INFO(nullptr, &tstCursor, static_cast<long>(tstDer.size())));
  if (!tstInfo) return Refused("the RFC 3161 time-stamp's TSTInfo is malformed: " + TakeOpenSslError());
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tstInfo.get());
  const X509_ALGOR* imprintAlgorithm = imprint != nullptr ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  const EVP_MD* md = imprintAlgorithm != nullptr ? EVP_get_digestbyobj(imprintAlgorithm->algorithm) : nullptr;
  if (md == nullptr) return Refused("the RFC 3161 time-stamp's message imprint has an unknown algorithm");
  // Binds the token to this signature. The algorithm is the one the token names, and the hashed
  // bytes are the signer's signature value, not the signed file.
  if (!std::ranges::equal(HashBytes(md, signature_.EncryptedDigest()), Bytes(TS_MSG_IMPRINT_get_msg(imprint))))
    return Refused("the RFC 3161 time-stamp is over another signature");
  const std::optional<INT64> genTime = EpochSeconds(TS_TST_INFO_get_time(tstInfo.get()));
  if (!genTime) return Refused("the RFC 3161 time-stamp's genTime is malformed");

  // The token's signature, by a signer found in the token or the outer signature.
  CarriedCertificates certificates;
  // CMS_get1_certs returns references that the caller must release, hence the owning stack; it is
  // null when the token carries no certificates.
  const X509StackPtr carried(CMS_get1_certs(token.get()));
  if (carried) certificates.Add(carried.get());
  // The outer signature's certificates join the pool, so a token that leaves out its signer or an
  // intermediate can still be verified.
  for (const X509Certificate& c : signature_.Certificates().All()) certificates.Add(X509Certificate::Share(c.Get()));
  // This stack only borrows its pointers. `certificates` is declared earlier and so destroyed
  // later, and freeing just the shell avoids releasing the certificates twice.
  const X509StackView outer(sk_X509_new_null());
  if (!outer) throw std::bad_alloc();
  for (const X509Certificate& c : certificates.All())
    if (sk_X509_push(outer.get(), c.Get()) <= 0) throw std::bad_alloc();
  // CMS_NO_SIGNER_CERT_VERIFY limits this call to the signature itself, which is why no store is
  // passed; the signer's chain is checked by VerifiesUpToEntry below. CMS_BINARY keeps the content
  // from being treated as text.
  if (CMS_verify(token.get(), outer.get(), nullptr, nullptr, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return Refused("the RFC 3161 time-stamp's signature does not verify: " + TakeOpenSslError());
  // CMS_verify is what attaches the matching certificate to the SignerInfo, so this query has to
  // follow it. The pointer is borrowed, and Share takes a separate reference.
  X509* authority = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(token.get()), 0), nullptr, &authority, nullptr,
                           nullptr);
  if (authority == nullptr) return Refused("the RFC 3161 time-stamp's signer is not carried");
  const X509Certificate leaf = X509Certificate::Share(authority);

  std::string why;
  if (!VerifiesUpToEntry(leaf, certificates, entry, why))
    return Refused("the RFC 3161 time-stamp by " + leaf.Subject() + " does not verify up to the entry: " + why);
  return {EFI_SUCCESS,
          "the RFC 3161 time-stamp by " + leaf.Subject() + " verifies up to the entry; genTime " + TimeText(*genTime),
          genTime};
}

QueryAnswer TimeStamps::VerifyCountersignature(const ASN1_TYPE& value, const SignatureEntry& entry) const {
  if (value.type != V_ASN1_SEQUENCE || value.value.sequence == nullptr)
    return Refused("the countersignature is not a SEQUENCE");
  const std::span<const UINT8> der = Bytes(value.value.sequence);
  const unsigned char* cursor = der.data();
  const Pkcs7SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!counter) return Refused("the countersignature is not a SignerInfo: " + TakeOpenSslError());
  // The digest and the time are both read from the signed attributes, and the signature is
  // computed over them, so a countersignature without them proves nothing here.
  if (counter->auth_attr == nullptr || sk_X509_ATTRIBUTE_num(counter->auth_attr) <= 0)
    return Refused("the countersignature has no signed attributes");

  // Its message digest, which must be over this signature.
  const EVP_MD* md = counter->digest_alg != nullptr ? EVP_get_digestbyobj(counter->digest_alg->algorithm) : nullptr;
  if (md == nullptr) return Refused("the countersignature has an unknown digest algorithm");
  const ASN1_TYPE* messageDigest = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_messageDigest);
  if (messageDigest == nullptr || messageDigest->type != V_ASN1_OCTET_STRING)
    return Refused("the countersignature has no messageDigest attribute");
  // The same binding as for a token, but the hash comes from the messageDigest attribute and the
  // algorithm from the SignerInfo.
  if (!std::ranges::equal(HashBytes(md, signature_.EncryptedDigest()), Bytes(messageDigest->value.octet_string)))
    return Refused("the countersignature is over another signature");
  const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  std::optional<INT64> time;
  // Both time types are the same ASN1_STRING structure behind the union, so utctime reads either
  // one, and the conversion goes by the type stored in the string.
  if (signingTime != nullptr && (signingTime->type == V_ASN1_UTCTIME || signingTime->type == V_ASN1_GENERALIZEDTIME))
    time = EpochSeconds(signingTime->value.utctime);
  if (!time) return Refused("the countersignature has no valid signingTime attribute");

  // Its signature over the signed attributes, encoded as the SET they are signed as.
  const PKCS7_ISSUER_AND_SERIAL* id = counter->issuer_and_serial;
  // A bare SignerInfo carries no certificates, only an issuer and serial number, so its signer is
  // looked up among those of the outer signature.
  const X509Certificate* authority =
      id != nullptr ? signature_.Certificates().FindByIssuerAndSerial(id->issuer, id->serial) : nullptr;
  if (authority == nullptr) return Refused("the countersignature's signer is not carried");
  unsigned char* attributes = nullptr;
  // Inside the SignerInfo these attributes have an implicit context tag. PKCS7_ATTR_VERIFY writes
  // the SET tag instead and keeps the parsed order; other bytes would make a genuine signature
  // fail.
  const int attributesLength =
      ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr), &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  // Takes ownership before any return below; if encoding failed the pointer is still null and
  // nothing is freed.
  const OpenSslBytesPtr ownAttributes(attributes);
  const std::span<const UINT8> signatureValue = Bytes(counter->enc_digest);
  const EvpMdCtxPtr verify(EVP_MD_CTX_new());
  if (!verify) throw std::bad_alloc();
  // The length test comes first, so a negative result is never cast to size_t.
  if (attributesLength <= 0 ||
      EVP_DigestVerifyInit(verify.get(), nullptr, md, nullptr, X509_get0_pubkey(authority->Get())) != 1 ||
      EVP_DigestVerify(verify.get(), signatureValue.data(), signatureValue.size(), attributes,
                       static_cast<size_t>(attributesLength)) != 1)
    return Refused("the countersignature does not verify: " + TakeOpenSslError());

  std::string why;
  if (!VerifiesUpToEntry(*authority, signature_.Certificates(), entry, why))
    return Refused("the countersignature by " + authority->Subject() + " does not verify up to the entry: " + why);
  return {
      EFI_SUCCESS,
      "the countersignature by " + authority->Subject() + " verifies up to the entry; signingTime " + TimeText(*time),
      time};
}

bool TimeStamps::VerifiesUpToEntry(const X509Certificate& leaf, const CarriedCertificates& certificates,
                                   const SignatureEntry& entry, std::string& why) const {
  // An entry with a certificate supplies the anchor itself. A hash entry has none to offer, so
  // below each certificate of the signer's issuer chain that matches the hash is tried as the
  // anchor.
  if (const X509Certificate* anchor = entry.Certificate())
    return certificates.VerifiesUpTo(leaf.Get(), anchor->Get(), why);
  bool named = false;
  for (const X509Certificate* c : certificates.IssuerChain(leaf)) {
    if (!entry.Names(*c)) continue;
    named = true;
    if (certificates.VerifiesUpTo(leaf.Get(), c->Get(), why)) return true;
  }
  // When a certificate did match, `why` keeps the reason from the last failed verification.
  if (!named) why = "no certificate of the time-stamping authority's chain has the entry's hash";
  return false;
}

}  // namespace sim::crypto
