// GUIDs as a scenario writes them: registry form or a well-known symbolic name.
#pragma once
#include <optional>
#include <string_view>

#include "uefi/base_types.h"

namespace sim::scenario {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", hex digits of either case; nothing for another form.
std::optional<EFI_GUID> ParseRegistryGuid(std::string_view text);

// Registry form, or a name the log prints GUIDs by ("EFI_GLOBAL_VARIABLE",
// "EFI_IMAGE_SECURITY_DATABASE_GUID", ...). Throws ValueError saying what was expected.
EFI_GUID ParseGuidValue(std::string_view text);

}  // namespace sim::scenario
