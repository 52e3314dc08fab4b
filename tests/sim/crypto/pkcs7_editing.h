// Signatures that no signing tool makes on request, built from a real one with OpenSSL's own
// PKCS#7 calls: a second SignerInfo, and a legacy Authenticode countersignature by a
// time-stamping authority, well made or broken in one chosen way.
#pragma once
#include <ctime>
#include <filesystem>
#include <span>
#include <vector>

#include "uefi/base_types.h"

namespace sim::test {

// `signature` with its SignerInfo twice.
std::vector<UINT8> WithTwoSignerInfos(std::span<const UINT8> signature);
// `signature` with a byte of its signer's signature value changed.
std::vector<UINT8> WithAlteredSignatureValue(std::span<const UINT8> signature);
// A PKCS#7 SignedData of plain data (not Authenticode content), signed by the given certificate
// and key (PEM).
std::vector<UINT8> SignedPlainData(const std::filesystem::path& certificate, const std::filesystem::path& key);

enum class CountersignatureFault {
  None,
  OverOtherData,        // its messageDigest is not the hash of the signer's signature value
  BrokenSignature,      // its own signature value is altered after signing
  AuthorityNotCarried,  // the authority's certificate is left out of the signature
};

// `signature` countersigned by the authority (certificate and key in PEM), with signingTime
// `time`, as the unsigned attribute 1.2.840.113549.1.9.6 of its SignerInfo; the authority's
// certificate joins the signature's certificates.
std::vector<UINT8> WithLegacyCountersignature(std::span<const UINT8> signature,
                                              const std::filesystem::path& authorityCertificate,
                                              const std::filesystem::path& authorityKey, std::time_t time,
                                              CountersignatureFault fault = CountersignatureFault::None);

}  // namespace sim::test
