/*
 * Turns the `driver` or `data` key of a table into image bytes and gives the file a fallback
 * display name. Exactly one key must be present. Bytes under `data` are returned directly, while a
 * driver name is checked for its form and then looked up in the environment's drivers. A driver
 * that is not found either yields nothing, which callers take as leave this entry out, or ends in
 * an error.
 */
#include "sim/scenario/firmware_file_bytes.h"

#include "sim/scenario/driver_images.h"
#include "sim/scenario/nearest_name.h"

namespace sim::scenario {

std::optional<std::vector<UINT8>> ReadDriverOrData(const TableReader& file) {
  // Equal answers mean both keys are given or neither is; the message then tells the two cases
  // apart.
  if (file.Has("driver") == file.Has("data"))
    file.FailTable(file.Has("driver") ? "give \"driver\" or \"data\", not both" : "missing key \"driver\" or \"data\"");
  if (file.Has("data")) return file.RequiredData("data");

  const std::string name = file.RequiredString("driver");
  if (!IsDriverName(name))
    file.Fail("driver", "expected a driver name (letters, digits, \"_\" and \"-\"), found \"" + name + "\"");
  const ScenarioEnvironment& environment = file.Context().environment;
  DriverLookup lookup = FindDriverImage(environment, name);
  // A lookup error is reported even when missing drivers are left out; only a plain absence is
  // forgiven below.
  if (!lookup.error.empty()) file.Fail("driver", lookup.error);
  if (lookup.image) return std::move(lookup.image);
  if (environment.leaveOutMissingDrivers) return std::nullopt;
  std::string problem = "this build has no driver \"" + name + "\"";
  const auto known = EmbeddedDriverNames(environment);
  if (!known.empty()) problem += "; did you mean \"" + std::string(NearestName(name, known)) + "\"?";
  file.Fail("driver", problem);
}

std::string DefaultDisplayName(const TableReader& file) {
  if (auto driver = file.String("driver")) return *driver;
  if (auto path = file.DataFile("data")) return path->filename().string();
  return "";
}

}  // namespace sim::scenario
