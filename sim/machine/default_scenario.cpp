#include "sim/machine/default_scenario.h"

#include "sim/machine/embedded_images.h"

namespace sim {

ScenarioEnvironment DefaultScenarioEnvironment() {
  ScenarioEnvironment environment;
  environment.embeddedDrivers = EmbeddedDriverImages();
  environment.embeddedFiles = EmbeddedScenarioFiles();
  environment.leaveOutMissingDrivers = true;
  return environment;
}

LoadedScenario LoadDefaultScenario() {
  return LoadScenarioText(DefaultScenarioText(), "default.toml", DefaultScenarioEnvironment());
}

}  // namespace sim
