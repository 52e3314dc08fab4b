/*
 * Tells the kind of an entry by trying the certificate parser first and the entry's length second.
 * After construction either certificate_ or hashAlgorithm_ is set, never both, and the other
 * methods branch on certificate_.
 */
#include "sim/crypto/signature_entry.h"

#include <algorithm>

#include "sim/crypto/crypto_error.h"
#include "sim/runtime/hex_text.h"

namespace sim::crypto {

SignatureEntry::SignatureEntry(std::span<const UINT8> data) {
  try {
    certificate_.emplace(X509Certificate::Parse(data));
    return;
  } catch (const CryptoError&) {
    // not a certificate: perhaps a certificate hash
  }
  // The size test keeps the unsigned subtraction from wrapping. An entry of 48 bytes gives 48 - 16
  // = 32, which selects SHA-256.
  const DigestAlgorithm* algorithm =
      data.size() > kRevocationTimeBytes ? DigestAlgorithmBySize(data.size() - kRevocationTimeBytes) : nullptr;
  // SHA-1 certificate hashes have no list type.
  if (algorithm == nullptr || algorithm->index == 0)
    throw CryptoError(EFI_INVALID_PARAMETER, "the entry is neither a certificate nor a certificate hash (" +
                                                 std::to_string(data.size()) + " bytes)");
  hashAlgorithm_ = algorithm;
  tbsHash_.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(algorithm->digestSize));
}

bool SignatureEntry::Names(const X509Certificate& certificate) const {
  if (certificate_) return certificate_->SameAs(certificate);
  // TbsHash answers empty when it fails, which cannot equal a stored hash of at least 32 bytes.
  return std::ranges::equal(certificate.TbsHash(*hashAlgorithm_), tbsHash_);
}

std::string SignatureEntry::Describe() const {
  if (certificate_) return "certificate " + certificate_->Subject();
  return "certificate hash " + std::string(hashAlgorithm_->name) + " " + HexBytes(tbsHash_);
}

}  // namespace sim::crypto
