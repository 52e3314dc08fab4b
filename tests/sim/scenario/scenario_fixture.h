// Loading scenarios in tests: from text, or from files in a temporary directory that the
// fixture removes again.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/scenario_loader.h"
#include "tests/temp_dir.h"

namespace sim::test {

// The message of the error the text gives, or "" when it loads.
inline std::string ScenarioErrorOf(std::string_view text, const ScenarioEnvironment& environment = {},
                                   std::string_view fileName = "test.toml") {
  try {
    (void)LoadScenarioText(text, fileName, environment);
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "";
}

using dxe_test::TempDir;

}  // namespace sim::test
