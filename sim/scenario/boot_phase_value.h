// Boot phases as a scenario writes them: by the names the log prints ("end-of-dxe").
#pragma once
#include <optional>
#include <string_view>

#include "sim/machine/boot_phase.h"
#include "sim/scenario/table_reader.h"

namespace sim::scenario {

// Throws ValueError listing the phases and naming the nearest one.
BootPhase ParseBootPhaseName(std::string_view name);

// The phase `key` names; nothing when the table does not give it.
std::optional<BootPhase> ReadBootPhase(const TableReader& table, std::string_view key);

}  // namespace sim::scenario
