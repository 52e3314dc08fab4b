// [[firmware-volume]] and its [[firmware-volume.file]]s: the volumes the dispatcher walks, each
// file a driver image of the build named by its driver name, or bytes (a PE file on disk).
#include <string_view>

#include "sim/scenario/driver_images.h"
#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// Indexed by FirmwareFileType.
constexpr std::string_view kFileTypes[] = {"driver", "application", "raw"};
static_assert(static_cast<size_t>(FirmwareFileType::Raw) + 1 == std::size(kFileTypes));

// The file's image, or nothing when it names a driver the build lacks and the environment
// leaves such drivers out.
std::optional<std::vector<UINT8>> ReadFileBytes(const TableReader& file) {
  if (file.Has("driver") == file.Has("data"))
    file.FailTable(file.Has("driver") ? "give \"driver\" or \"data\", not both" : "missing key \"driver\" or \"data\"");
  if (file.Has("data")) return file.RequiredData("data");

  const std::string name = file.RequiredString("driver");
  if (!IsDriverName(name))
    file.Fail("driver", "expected a driver name (letters, digits, \"_\" and \"-\"), found \"" + name + "\"");
  const ScenarioEnvironment& environment = file.Context().environment;
  DriverLookup lookup = FindDriverImage(environment, name);
  if (!lookup.error.empty()) file.Fail("driver", lookup.error);
  if (lookup.image) return std::move(lookup.image);
  if (environment.leaveOutMissingDrivers) return std::nullopt;
  std::string problem = "this build has no driver \"" + name + "\"";
  const auto known = EmbeddedDriverNames(environment);
  if (!known.empty()) problem += "; did you mean \"" + std::string(NearestName(name, known)) + "\"?";
  file.Fail("driver", problem);
}

}  // namespace

void ReadFirmwareVolumes(const TableReader& top, std::vector<FirmwareVolumeSpec>& volumes) {
  for (const TableReader& table : top.Elements("firmware-volume", kFirmwareVolumeTable)) {
    FirmwareVolumeSpec volume;
    volume.name = table.RequiredGuid("guid");
    volume.displayName = table.String("name").value_or("");
    for (const TableReader& entry : table.Elements("file", kFirmwareFileTable)) {
      FirmwareFileSpec file;
      file.name = entry.RequiredGuid("guid");
      file.type = static_cast<FirmwareFileType>(entry.Choice("type", kFileTypes).value_or(0));
      const std::optional<std::string> name = entry.String("name");
      std::optional<std::vector<UINT8>> bytes = ReadFileBytes(entry);
      if (!bytes) continue;  // a driver this build does not have yet
      file.bytes = std::move(*bytes);
      if (name)
        file.displayName = *name;
      else if (auto driver = entry.String("driver"))
        file.displayName = *driver;
      else if (auto path = entry.DataFile("data"))
        file.displayName = path->filename().string();
      volume.files.push_back(std::move(file));
    }
    volumes.push_back(std::move(volume));
  }
}

}  // namespace sim::scenario
