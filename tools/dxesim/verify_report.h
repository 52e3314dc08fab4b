// What `dxesim verify` prints for each image: the verdict and why, from what the verification
// left behind: the crypto service's record of the questions the driver asked about each
// signature (and against which database entry), the AuthorizingEntryTable (the db entry that
// trusted the image) and the execution-table records it appended.
//
//   <path>: allowed
//     signature 1 (CN=Signer,O=Example; SHA-256): trusted by db entry 1, certificate CN=CA, from ca.der
//   <path>: refused (EFI_ACCESS_DENIED)
//     signature 1 (CN=Signer,O=Example; SHA-256): not trusted by db entry 1, certificate CN=Other, from other.der: <why>
//     recorded EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED: SHA-512 digest 9f2c...
//
// With --json, one object per image: {"image", "allowed", "status", "records": [{"action",
// "name", "signature_type", "signature_data"}]}.
#pragma once
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/dxesim/verify_platform.h"

namespace dxesim {

// One Authenticode digest of the image, by the driver's algorithm index (1 SHA-256, 2 SHA-384,
// 3 SHA-512).
struct ImageDigest {
  UINT32 index = 0;
  std::vector<UINT8> digest;
};

// An image allowed without a signature that db trusts, by a verification that ran: one of its
// digests is in db, and the report names it when given the digests.
bool AllowedByDigest(const ImageVerdict& verdict, const VerifySettings& settings);
// Whether db holds `digest`: the report names the first digest, by index, that it holds.
bool DigestInDb(const ImageDigest& digest, const VerifySettings& settings);

struct ImageReport {
  const std::string& image;  // the path as given
  const ImageVerdict& verdict;
  std::span<const ImageDigest> digests;  // for AllowedByDigest, else empty
};

// The verdict line and the lines that say why, each ending in a newline.
std::string ReportText(const ImageReport& report, const VerifySettings& settings);
// The image's JSON object.
nlohmann::ordered_json ReportJson(const ImageReport& report);

}  // namespace dxesim
