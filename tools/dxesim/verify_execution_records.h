// The records of the Image Execution Information Table as `dxesim verify` reports them, read
// from the table the driver published. The table is driver-made memory, so it is read only
// within the pool block that holds it: a record that does not fit ends the reading.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/base_types.h"

namespace dxesim {

struct ExecutionRecord {
  UINT32 action = 0;
  std::u16string name;               // the image's device-path text as the driver wrote it
  std::vector<UINT8> devicePath;     // end node included
  std::optional<EFI_GUID> signatureType;  // none for a record without a signature list
  std::vector<UINT8> signatureData;  // the list's first entry, after its owner GUID
};

// Every whole record of the table in `table` (its NumberOfImages first), in order.
std::vector<ExecutionRecord> ReadExecutionRecords(std::span<const UINT8> table);

// "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED", with " | EFI_IMAGE_EXECUTION_INITIALIZED" for the bit
// on top; a value without a name in hex.
std::string ExecutionActionName(UINT32 action);

}  // namespace dxesim
