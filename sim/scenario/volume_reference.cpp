/*
 * Reads a GUID key that must name one of the scenario's firmware volumes; an absent key gives
 * nothing, and an unknown name is an error at the key.
 */
#include "sim/scenario/volume_reference.h"

#include <algorithm>
#include <cstring>

#include "sim/services/guid_names.h"

namespace sim::scenario {

std::optional<FirmwareVolumeRef> ReadVolumeRef(const TableReader& table, std::string_view key,
                                               std::span<const FirmwareVolumeSpec> volumes) {
  const std::optional<EFI_GUID> name = table.Guid(key);
  if (!name) return std::nullopt;
  // The volumes must therefore be read before any reference to them.
  const bool known = std::any_of(volumes.begin(), volumes.end(), [&](const FirmwareVolumeSpec& v) {
    return std::memcmp(&v.name, &*name, sizeof v.name) == 0;
  });
  if (!known) table.Fail(key, "no firmware volume of the scenario is named " + GuidToString(*name));
  return FirmwareVolumeRef{*name};
}

}  // namespace sim::scenario
