// Readable names for the GUIDs of the core and protocol headers; others print in registry format.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (upper case).
std::string GuidToString(const EFI_GUID& guid);
// The symbolic name ("EFI_DEVICE_PATH_PROTOCOL_GUID"), or empty when unknown.
std::string_view KnownGuidName(const EFI_GUID& guid);
// The symbolic name when known, else the registry format.
std::string GuidName(const EFI_GUID& guid);
// The GUID of a symbolic name, exactly as KnownGuidName gives it; nothing when unknown.
std::optional<EFI_GUID> KnownGuidByName(std::string_view name);
// Every symbolic name, in table order.
std::vector<std::string_view> KnownGuidNames();

}  // namespace sim
