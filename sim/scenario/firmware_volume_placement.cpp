// The keys of a [[firmware-volume]] that place it in the boot: the form of its device path, the
// volume it was unpacked from, the phase at whose end it appears, and its FvLength.
#include <limits>
#include <string_view>

#include "sim/scenario/boot_phase_value.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/volume_reference.h"

namespace sim::scenario {
namespace {

// Indexed by FirmwareVolumePathForm.
constexpr std::string_view kPathForms[] = {"volume", "memory-mapped", "nested"};
static_assert(static_cast<size_t>(FirmwareVolumePathForm::Nested) + 1 == std::size(kPathForms));

const FirmwareVolumeSpec* Named(std::span<const FirmwareVolumeSpec> volumes, const EFI_GUID& name) {
  for (const FirmwareVolumeSpec& volume : volumes)
    if (volume.name == name) return &volume;
  return nullptr;
}

}  // namespace

void ReadVolumePlacement(const TableReader& table, FirmwareVolumeSpec& volume) {
  if (auto form = table.Choice("path-form", kPathForms)) volume.pathForm = static_cast<FirmwareVolumePathForm>(*form);
  if (auto parent = table.Guid("unpacked-from")) volume.unpackedFrom = FirmwareVolumeRef{*parent};
  volume.installPhase = ReadBootPhase(table, "install-phase");
  volume.length = table.Unsigned("length", std::numeric_limits<UINT64>::max()).value_or(0);
  if (volume.pathForm == FirmwareVolumePathForm::Nested && !volume.unpackedFrom)
    table.Fail("path-form",
               "a nested path starts with the path of the volume this one was unpacked from: give "
               "\"unpacked-from\"");
}

// Once every volume is read: each names a volume of the scenario as its parent, and no chain of
// parents comes back to where it started.
void CheckVolumeParents(const TableReader& top, std::span<const FirmwareVolumeSpec> volumes) {
  const std::vector<TableReader> tables = top.Elements("firmware-volume", kFirmwareVolumeTable);
  for (size_t i = 0; i < tables.size() && i < volumes.size(); ++i) {
    if (!volumes[i].unpackedFrom) continue;
    (void)ReadVolumeRef(tables[i], "unpacked-from", volumes);
    const FirmwareVolumeSpec* at = &volumes[i];
    for (size_t steps = 0; at != nullptr && at->unpackedFrom; ++steps) {
      at = Named(volumes, at->unpackedFrom->name);
      if (at == &volumes[i] || steps > volumes.size())
        tables[i].Fail("unpacked-from", "the volumes each unpacked from the next come back to this one");
    }
  }
}

}  // namespace sim::scenario
