// The machine `dxesim run` boots when it is given no scenario: examples/default.toml, built
// into the program, whose drivers are the driver images built into it. A driver the build does
// not have yet is left out, so that each driver joins the default boot as soon as it builds.
#pragma once
#include <span>
#include <string_view>

#include "sim/machine/embedded_images.h"

#include "sim/scenario/scenario_loader.h"

namespace sim {

// The scenario's text as it was built in.
std::string_view DefaultScenarioText();

// The embedded driver images (the host build's, unless `drivers` says which); drivers the build
// lacks are left out.
ScenarioEnvironment DefaultScenarioEnvironment();
ScenarioEnvironment DefaultScenarioEnvironment(std::span<const EmbeddedImage> drivers);

// Throws ScenarioError only if the built-in text is broken (a test keeps it sound).
LoadedScenario LoadDefaultScenario();
LoadedScenario LoadDefaultScenario(std::span<const EmbeddedImage> drivers);

}  // namespace sim
