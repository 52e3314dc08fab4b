// Finding a driver image of the build by its driver name, for `driver = "..."` in a scenario.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/scenario_loader.h"

namespace sim::scenario {

// Letters, digits, "_" and "-" only: a name never reaches outside the drivers' directories.
bool IsDriverName(std::string_view name);

struct DriverLookup {
  std::optional<std::vector<UINT8>> image;  // nothing: the build has no driver of that name
  std::string error;                        // set when a file was there but could not be read
};

// The embedded image of that name, else <directory>/<name>.efi from the first directory that
// has one.
DriverLookup FindDriverImage(const ScenarioEnvironment& environment, std::string_view name);

// The names of the embedded drivers, for suggestions.
std::vector<std::string_view> EmbeddedDriverNames(const ScenarioEnvironment& environment);

}  // namespace sim::scenario
