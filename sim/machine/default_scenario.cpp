/*
 * Loads the built-in scenario text with an environment of embedded drivers and files; the
 * overloads without arguments pass on EmbeddedDriverImages().
 */
#include "sim/machine/default_scenario.h"

#include "sim/machine/embedded_images.h"

namespace sim {

ScenarioEnvironment DefaultScenarioEnvironment() { return DefaultScenarioEnvironment(EmbeddedDriverImages()); }

ScenarioEnvironment DefaultScenarioEnvironment(std::span<const EmbeddedImage> drivers) {
  ScenarioEnvironment environment;
  environment.embeddedDrivers = drivers;
  environment.embeddedFiles = EmbeddedScenarioFiles();
  // A scenario driver with no image in `drivers` is then dropped, and the machine boots with the
  // rest.
  environment.leaveOutMissingDrivers = true;
  return environment;
}

LoadedScenario LoadDefaultScenario() { return LoadDefaultScenario(EmbeddedDriverImages()); }

LoadedScenario LoadDefaultScenario(std::span<const EmbeddedImage> drivers) {
  return LoadScenarioText(DefaultScenarioText(), "default.toml", DefaultScenarioEnvironment(drivers));
}

}  // namespace sim
