/*
 * Finds hash algorithms in one constant table by linear search, with a different predicate for
 * each kind of key. The results point into that table, so they stay valid for the whole run and
 * are not freed.
 */
#include "sim/crypto/digest_algorithm.h"

#include <algorithm>
#include <cstring>

#include "uefi/protocols/crypto_service.h"

namespace sim::crypto {
namespace {

// The first octet packs two arcs as 40 * first + second: 1.3 gives 43, which is 0x2B.
constexpr UINT8 kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};                            // 1.3.14.3.2.26
// Arcs above 127 take several octets of seven bits each: 840 = 6 * 128 + 72 becomes 0x86 0x48.
constexpr UINT8 kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};  // 2.16.840.1.101.3.4.2.1
constexpr UINT8 kSha384Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};  // 2.16.840.1.101.3.4.2.2
constexpr UINT8 kSha512Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};  // 2.16.840.1.101.3.4.2.3

// index  name       hash GUID                         size  object identifier  OpenSSL name
constexpr DigestAlgorithm kDigestAlgorithms[] = {
    {0, "SHA-1", &EFI_HASH_ALGORITHM_SHA1_GUID, 20, kSha1Oid, "SHA1"},
    {1, "SHA-256", &EFI_HASH_ALGORITHM_SHA256_GUID, 32, kSha256Oid, "SHA256"},
    {2, "SHA-384", &EFI_HASH_ALGORITHM_SHA384_GUID, 48, kSha384Oid, "SHA384"},
    {3, "SHA-512", &EFI_HASH_ALGORITHM_SHA512_GUID, 64, kSha512Oid, "SHA512"},
};
static_assert(std::size(kDigestAlgorithms) == 4);

template <typename Match>
const DigestAlgorithm* Find(Match match) {
  const auto* it = std::find_if(std::begin(kDigestAlgorithms), std::end(kDigestAlgorithms), match);
  return it == std::end(kDigestAlgorithms) ? nullptr : it;
}

}  // namespace

std::span<const DigestAlgorithm> DigestAlgorithms() { return kDigestAlgorithms; }

const DigestAlgorithm* DigestAlgorithmByGuid(const EFI_GUID& guid) {
  return Find([&](const DigestAlgorithm& a) { return std::memcmp(a.hashGuid, &guid, sizeof guid) == 0; });
}

const DigestAlgorithm* DigestAlgorithmByOid(std::span<const UINT8> oid) {
  // Ranges of different lengths are unequal, so a mere prefix of an identifier does not match.
  return Find([&](const DigestAlgorithm& a) { return std::ranges::equal(a.oid, oid); });
}

// The answer is unambiguous only while the sizes in the table differ, since the search stops at
// the first match.
const DigestAlgorithm* DigestAlgorithmBySize(UINTN digestSize) {
  return Find([&](const DigestAlgorithm& a) { return a.digestSize == digestSize; });
}

}  // namespace sim::crypto
