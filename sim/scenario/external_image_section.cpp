// [[external-image]]: images from outside the firmware that LoadImage finds by their device
// paths, each loaded by the boot manager at the end of its phase, or only when something asks
// for its path.
#include <string_view>

#include "sim/outside/device_path_text.h"
#include "sim/scenario/boot_phase_value.h"
#include "sim/scenario/driver_images.h"
#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/services/device_path_walk.h"

namespace sim::scenario {
namespace {

// The path's bytes end with its end node, where a walk of them stops.
std::vector<UINT8> ReadPath(const TableReader& table) {
  std::vector<UINT8> path = table.RequiredData("path");
  const size_t size = DevicePathSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  if (size == 0 || size != path.size())
    table.Fail("path", "expected a device path whose last node, and only that one, is the end node (7F FF 04 00)");
  return path;
}

// The image: a driver of the build by its name, or bytes. Nothing when it names a driver the
// build lacks and the environment leaves such drivers out.
std::optional<std::vector<UINT8>> ReadImage(const TableReader& table) {
  if (table.Has("driver") == table.Has("data"))
    table.FailTable(table.Has("driver") ? "give \"driver\" or \"data\", not both"
                                        : "missing key \"driver\" or \"data\"");
  if (table.Has("data")) return table.RequiredData("data");
  const std::string name = table.RequiredString("driver");
  if (!IsDriverName(name))
    table.Fail("driver", "expected a driver name (letters, digits, \"_\" and \"-\"), found \"" + name + "\"");
  const ScenarioEnvironment& environment = table.Context().environment;
  DriverLookup lookup = FindDriverImage(environment, name);
  if (!lookup.error.empty()) table.Fail("driver", lookup.error);
  if (lookup.image) return std::move(lookup.image);
  if (environment.leaveOutMissingDrivers) return std::nullopt;
  std::string problem = "this build has no driver \"" + name + "\"";
  const auto known = EmbeddedDriverNames(environment);
  if (!known.empty()) problem += "; did you mean \"" + std::string(NearestName(name, known)) + "\"?";
  table.Fail("driver", problem);
}

}  // namespace

void ReadExternalImages(const TableReader& top, std::vector<ExternalImageSpec>& images) {
  for (const TableReader& table : top.Elements("external-image", kExternalImageTable)) {
    ExternalImageSpec image;
    image.path = ReadPath(table);
    std::optional<std::vector<UINT8>> bytes = ReadImage(table);
    if (!bytes) continue;  // a driver this build does not have yet
    image.image = std::move(*bytes);
    if (table.String("phase") == "none")
      image.phase = std::nullopt;
    else if (auto phase = ReadBootPhase(table, "phase"))
      image.phase = *phase;
    image.bootOption = table.Bool("boot-option").value_or(false);
    if (auto name = table.String("name"))
      image.displayName = *name;
    else if (auto driver = table.String("driver"))
      image.displayName = *driver;
    else if (auto file = table.DataFile("data"))
      image.displayName = file->filename().string();
    else
      image.displayName = DevicePathText(image.path).value_or("");
    images.push_back(std::move(image));
  }
}

}  // namespace sim::scenario
