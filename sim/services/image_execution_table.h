// The Image Execution Information Table read back: the records Secure Boot published, each
// read within the table's bounds, for the log and for tests.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

struct ImageExecutionRecord {
  UINT32 action = 0;
  std::u16string name;                    // the image's device-path text as the record holds it
  std::vector<UINT8> devicePath;          // end node included
  std::optional<EFI_GUID> signatureType;  // the record's signature list, when it has one
  std::vector<UINT8> signatureData;       // its first entry's data, after the owner GUID
};

// The records of `table` (from its NumberOfImages on). Reading stops at the first record that
// does not fit what is left of the table or is malformed; the records before it are returned.
std::vector<ImageExecutionRecord> ReadImageExecutionTable(std::span<const UINT8> table);

// "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND", with " | EFI_IMAGE_EXECUTION_INITIALIZED" when that bit
// is set; a result without a name in hex.
std::string ImageExecutionActionName(UINT32 action);

}  // namespace sim
