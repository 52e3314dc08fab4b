// [[firmware-volume]] and its [[firmware-volume.file]]s: the volumes the dispatcher walks, each
// file a driver image of the build named by its driver name, or bytes (a PE file on disk).
#include <string_view>

#include "sim/scenario/firmware_file_bytes.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// Indexed by FirmwareFileType.
constexpr std::string_view kFileTypes[] = {"driver", "application", "raw"};
static_assert(static_cast<size_t>(FirmwareFileType::Raw) + 1 == std::size(kFileTypes));

}  // namespace

void ReadFirmwareVolumes(const TableReader& top, std::vector<FirmwareVolumeSpec>& volumes) {
  for (const TableReader& table : top.Elements("firmware-volume", kFirmwareVolumeTable)) {
    FirmwareVolumeSpec volume;
    volume.name = table.RequiredGuid("guid");
    volume.displayName = table.String("name").value_or("");
    ReadVolumePlacement(table, volume);
    for (const TableReader& entry : table.Elements("file", kFirmwareFileTable)) {
      FirmwareFileSpec file;
      file.name = entry.RequiredGuid("guid");
      file.type = static_cast<FirmwareFileType>(entry.Choice("type", kFileTypes).value_or(0));
      const std::optional<std::string> name = entry.String("name");
      std::optional<std::vector<UINT8>> bytes = ReadDriverOrData(entry);
      if (!bytes) continue;  // a driver this build does not have yet
      file.bytes = std::move(*bytes);
      file.displayName = name ? *name : DefaultDisplayName(entry);
      volume.files.push_back(std::move(file));
    }
    volumes.push_back(std::move(volume));
  }
  CheckVolumeParents(top, volumes);
}

}  // namespace sim::scenario
