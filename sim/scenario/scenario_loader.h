// Scenario files: a machine described in TOML, read into the same description (sim::Machine)
// that tests build in C++. Every key is checked: an unknown table or key, a value of the wrong
// type or out of range, a file that cannot be read, each is a ScenarioError naming the file,
// the line and column and the key, and nothing of the scenario is used. docs/scenario.md
// describes the format.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/embedded_images.h"
#include "sim/machine/machine.h"
#include "sim/scenario/scenario_error.h"

namespace sim {

// Where a scenario's driver names (`driver = "BoardConfigDriver"`) find their images.
struct ScenarioEnvironment {
  // Images built into the program, searched first.
  std::span<const EmbeddedImage> embeddedDrivers;
  // Data files built into the program, each named by its path relative to the scenario's
  // directory ("images/loader.efi"): a relative `file = ...` of a data value that names one is
  // read from it, any other from the file system (the embedded default's stand-in images).
  std::span<const EmbeddedImage> embeddedFiles;
  // Then <directory>/<name>.efi in each of these, in order (e.g. the build's drivers folder).
  std::vector<std::filesystem::path> driverDirectories;
  // A driver found nowhere: left out of its volume (the embedded default, which names every
  // driver of the product before the build has them all) or an error naming it.
  bool leaveOutMissingDrivers = false;
};

struct LoadedScenario {
  Machine machine;
  // Things the loader skipped on purpose, one line each (volatile efivarfs variables).
  std::vector<std::string> warnings;
};

// Throws ScenarioError; the file itself missing or unreadable included.
LoadedScenario LoadScenarioFile(const std::filesystem::path& file, const ScenarioEnvironment& environment);

// `fileName` names the scenario in messages, gives the machine its default name (its stem) and
// its directory is where relative paths in the scenario start.
LoadedScenario LoadScenarioText(std::string_view text, std::string_view fileName,
                                const ScenarioEnvironment& environment);

}  // namespace sim
