// What the crypto service was asked and what it answered: one record per Pkcs7Query call, kept
// for the boot, from which `dxesim verify` says why an image was admitted or refused (which
// signature, which database entry, what failed).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"
#include "uefi/status.h"

namespace sim {

struct CryptoQueryRecord {
  UINT8 code = 0;
  UINT32 queryClass = 0;
  // The signature asked about: 1 for the first the service took up, 2 for the next, ... (a
  // signature is taken up at its first query and let go at its end-of-signature call); 0 when
  // the call named no signature it could take up.
  UINT64 signature = 0;
  std::string signer;        // the signer's subject; empty when unknown
  std::vector<UINT8> entry;  // the entry data as passed; empty for codes without one
  std::string entryText;     // "certificate CN=...", "certificate hash SHA-256 ..."; empty when unread
  EFI_STATUS status = EFI_SUCCESS;
  std::string reason;                    // why, in a few words
  std::optional<INT64> signingTime;      // a dbt entry's answer: seconds since 1970-01-01 00:00:00 UTC
  std::optional<UINT8> digestAlgorithm;  // a digest-algorithm answer: 0 SHA-1 ... 3 SHA-512
};

// "db entry", "dbx entry", "dbt entry", "digest algorithm", "passed certificates", "failed
// certificates", "end of signature"; "code N" for any other.
std::string Pkcs7QueryName(UINT8 code);

}  // namespace sim
