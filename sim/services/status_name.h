// EFI_STATUS values as the simulator's log lines show them.
#pragma once
#include <string>

#include "uefi/status.h"

namespace sim {

// The status's name ("EFI_NOT_FOUND"), or its value in hex when it has none.
std::string StatusName(EFI_STATUS status);

}  // namespace sim
