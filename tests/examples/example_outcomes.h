// What each scenario of examples/ promises, in one table: how its run ends (outcome, boots, the
// program's exit status, outcome name and last line) and what else it shows, both in the
// simulator's own state after an in-process run and in the JSON report of `dxesim run --json`.
// tests/sim/scenario runs each example in process, tests/dxesim through the program; a new
// example needs its row here and nowhere else.
#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/boot_runner.h"

namespace example_test {

struct ExampleOutcome {
  std::string_view file;  // in examples/
  sim::RunOutcome outcome;
  int boots;
  int exitStatus;                                     // of `dxesim run`
  std::string_view outcomeName;                       // the report's "outcome"
  std::string_view closing;                           // the log's last line
  std::function<void(const sim::RunResult&)> state;   // in the simulator's records and state
  std::function<void(const nlohmann::json&)> report;  // in the run's JSON report
};

std::span<const ExampleOutcome> ExampleOutcomes();
// The scenario files of examples/, sorted by name.
std::vector<std::filesystem::path> ExampleFiles();
// The row of an example file's name, or null.
const ExampleOutcome* FindExampleOutcome(std::string_view file);

}  // namespace example_test
