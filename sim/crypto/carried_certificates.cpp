/*
 * Keeps a signature's certificates without duplicates and relates them to one another in two
 * independent ways. IssuerChain only follows names and key identifiers, so its result proves
 * nothing about signatures, while VerifiesUpTo has OpenSSL check them. Lookups return pointers
 * into the vector, which another Add may move, so all adding has to come first.
 */
#include "sim/crypto/carried_certificates.h"

#include <algorithm>

#include "sim/crypto/crypto_error.h"

namespace sim::crypto {
namespace {

// Deeper than any real chain (X.509's own default limit is 100); it bounds the issuer walk.
constexpr size_t kMaxChainLength = 32;

}  // namespace

// A null stack counts as -1 in OpenSSL, so the loop adds nothing.
void CarriedCertificates::Add(const STACK_OF(X509) * stack) {
  for (int i = 0; i < sk_X509_num(stack); ++i) Add(X509Certificate::Share(sk_X509_value(stack, i)));
}

void CarriedCertificates::Add(X509Certificate certificate) {
  for (const X509Certificate& held : certificates_)
    if (held.SameAs(certificate)) return;  // the same certificate carried twice
  certificates_.push_back(std::move(certificate));
}

const X509Certificate* CarriedCertificates::FindByIssuerAndSerial(const X509_NAME* issuer,
                                                                  const ASN1_INTEGER* serial) const {
  if (issuer == nullptr || serial == nullptr) return nullptr;
  for (const X509Certificate& held : certificates_)
    if (X509_NAME_cmp(X509_get_issuer_name(held.Get()), issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(held.Get()), serial) == 0)
      return &held;
  return nullptr;
}

std::vector<const X509Certificate*> CarriedCertificates::IssuerChain(const X509Certificate& leaf) const {
  // The first element is the caller's own object, held here or not, so it must outlive the chain.
  std::vector<const X509Certificate*> chain{&leaf};
  while (chain.size() < kMaxChainLength) {
    X509* current = chain.back()->Get();
    if (X509_check_issued(current, current) == X509_V_OK) break;  // a root issues itself
    // The first match in carrying order wins. Certificates already in the chain are passed over,
    // so if A and B name each other as issuer, the walk from A gives A, B and stops.
    const auto issuer = std::find_if(certificates_.begin(), certificates_.end(), [&](const X509Certificate& c) {
      return X509_check_issued(c.Get(), current) == X509_V_OK &&
             std::none_of(chain.begin(), chain.end(), [&](const X509Certificate* in) { return in->SameAs(c); });
    });
    if (issuer == certificates_.end()) break;
    chain.push_back(&*issuer);
  }
  return chain;
}

bool CarriedCertificates::VerifiesUpTo(X509* leaf, X509* anchor, std::string& why) const {
  const X509StorePtr store(X509_STORE_new());
  const X509StackView untrusted(sk_X509_new_null());
  const X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !untrusted || !context || X509_STORE_add_cert(store.get(), anchor) != 1) throw std::bad_alloc();
  for (const X509Certificate& c : certificates_)
    if (sk_X509_push(untrusted.get(), c.Get()) <= 0) throw std::bad_alloc();
  if (X509_STORE_CTX_init(context.get(), store.get(), leaf, untrusted.get()) != 1) throw std::bad_alloc();
  // Flags go on after the init, which resets the context. Without the partial-chain flag an anchor
  // that is not self-signed would fail.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(context.get()) == 1) return true;
  why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
  (void)TakeOpenSslError();  // the reason is the verification's own error
  return false;
}

}  // namespace sim::crypto
