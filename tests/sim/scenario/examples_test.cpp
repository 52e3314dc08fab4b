// Every scenario in examples/ loads and boots in process to the outcome it describes
// (tests/examples/example_outcomes.cpp), its simulator state checked there. Examples that boot
// the test-only probe driver find it in the build's drivers folder, where the tests build it;
// the default example is loaded as dxesim loads it, leaving out the drivers the build lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/core/boot_runner.h"
#include "sim/machine/default_scenario.h"
#include "sim/machine/embedded_images.h"
#include "tests/examples/example_outcomes.h"
#include "tests/sim/scenario/scenario_fixture.h"

namespace sim::test {
namespace {

const std::filesystem::path kExamples = DXE_SOURCE_DIR "/examples";

ScenarioEnvironment EnvironmentFor(const std::filesystem::path& file) {
  if (file.filename() == "default.toml") return DefaultScenarioEnvironment();
  ScenarioEnvironment environment;
  environment.embeddedDrivers = EmbeddedDriverImages();
  environment.driverDirectories = {DXE_DRIVER_DIR};
  return environment;
}

TEST(Examples, EachBootsToTheOutcomeItDescribes) {
  const std::vector<std::filesystem::path> files = example_test::ExampleFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const example_test::ExampleOutcome* expected = example_test::FindExampleOutcome(file.filename().string());
    ASSERT_NE(expected, nullptr) << "add the example's outcome to tests/examples/example_outcomes.cpp";
    const LoadedScenario loaded = LoadScenarioFile(file, EnvironmentFor(file));
    EXPECT_TRUE(loaded.warnings.empty());
    const RunResult run = RunMachine(loaded.machine);
    EXPECT_EQ(run.outcome, expected->outcome);
    EXPECT_EQ(run.boots, expected->boots);
    if (expected->state) expected->state(run);
  }
  for (const example_test::ExampleOutcome& row : example_test::ExampleOutcomes())
    EXPECT_TRUE(std::filesystem::exists(kExamples / row.file)) << row.file;
}

}  // namespace
}  // namespace sim::test
