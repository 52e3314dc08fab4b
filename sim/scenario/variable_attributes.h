// Variable attributes as a scenario writes them: names joined by "|" ("NV | BS | RT").
#pragma once
#include <string>
#include <string_view>

#include "uefi/base_types.h"

namespace sim::scenario {

// Each name is short (NV BS RT HR AW AT AP EA) or the UEFI constant's own name
// (EFI_VARIABLE_NON_VOLATILE, ...). Throws ValueError naming an unknown one.
UINT32 ParseVariableAttributes(std::string_view text);

// Why a variable the machine starts with cannot have these attributes (one the variable
// services could never have made), or empty when it can: it is non-volatile and reachable
// from boot services, and has no bit that is not an attribute or is only a way of writing (AP).
std::string StoredAttributesProblem(UINT32 attributes);

}  // namespace sim::scenario
