// EFI_STATUS values as a scenario writes them: by name ("EFI_DEVICE_ERROR").
#pragma once
#include <optional>
#include <string_view>

#include "sim/scenario/table_reader.h"

#include "uefi/status.h"

namespace sim::scenario {

// Throws ValueError for a name the status table lacks, naming the nearest one.
EFI_STATUS ParseStatusName(std::string_view name);

// `key` as a status name, an integer, or hex text ("0x8000000000000007", for an error status
// beyond a TOML integer); nothing when the table does not give it.
std::optional<EFI_STATUS> ReadStatus(const TableReader& table, std::string_view key);

}  // namespace sim::scenario
