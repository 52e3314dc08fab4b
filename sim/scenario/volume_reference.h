// References from other elements to the scenario's firmware volumes, by the volume's GUID.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "sim/machine/firmware_volume_spec.h"
#include "sim/scenario/table_reader.h"

namespace sim::scenario {

// The volume `key` names; nothing when the table does not give it. A GUID that names none of
// `volumes` is an error at the value.
std::optional<FirmwareVolumeRef> ReadVolumeRef(const TableReader& table, std::string_view key,
                                               std::span<const FirmwareVolumeSpec> volumes);

}  // namespace sim::scenario
