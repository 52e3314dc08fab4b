// The log record of a variable write: one line for the reader, e.g.
//   set Setup SetupVariableGuid NV|BS|RT size 2996: 5A 5A 5A 5A 5A 5A 5A 5A ...
//   set Bad SetupVariableGuid NV size 1 failed: EFI_INVALID_PARAMETER
// and the same facts as typed fields (operation, name, guid in registry form, attributes,
// size, data = the leading bytes in hex, and status for a failure, total after an append).
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "uefi/base_types.h"
#include "uefi/status.h"
#include "sim/runtime/variable_store.h"

namespace sim {

class BootLog;

// "NV|BS|RT"; bits without a name as hex ("BS|0x100"); "0" for none.
std::string VariableAttributesText(UINT32 attributes);

struct VariableWrite {
  std::string_view operation;  // "set", "append" or "delete"
  const VariableKey& key;
  UINT32 attributes = 0;         // as the caller passed them
  UINT64 size = 0;               // the caller's DataSize
  std::span<const UINT8> data;   // the caller's data; empty when it must not be read (a refusal)
  UINT64 total = 0;              // the variable's size after an append
  EFI_STATUS status = EFI_SUCCESS;
};

// Bytes shown from the start of the data.
inline constexpr size_t kVariableRecordDataBytes = 8;

void LogVariableWrite(BootLog& log, const VariableWrite& write);

}  // namespace sim
