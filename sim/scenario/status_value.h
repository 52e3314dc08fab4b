// EFI_STATUS values as a scenario writes them: by name ("EFI_DEVICE_ERROR").
#pragma once
#include <string_view>

#include "uefi/status.h"

namespace sim::scenario {

// Throws ValueError for a name the status table lacks, naming the nearest one.
EFI_STATUS ParseStatusName(std::string_view name);

}  // namespace sim::scenario
