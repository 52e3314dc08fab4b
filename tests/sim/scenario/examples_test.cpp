// Every scenario in examples/ loads and boots to the outcome it describes. Examples that boot
// the test-only probe driver find it in the build's drivers folder, where the tests build it;
// the default example is loaded as dxesim loads it, leaving out the drivers the build lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/unaligned.h"
#include "sim/core/boot_option_path.h"
#include "sim/core/boot_runner.h"
#include "sim/devices/boot_option_builder.h"
#include "sim/machine/default_scenario.h"
#include "tests/sim/devices/device_fixture.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"
#include "tests/sim/scenario/scenario_fixture.h"

namespace sim::test {
namespace {

const std::filesystem::path kExamples = DXE_SOURCE_DIR "/examples";

struct ExampleCase {
  std::string_view file;
  RunOutcome outcome;
  int boots;
  std::function<void(const RunResult&)> check;  // what else the example promises
};

const std::vector<UINT8>* Variable(const RunResult& run, std::u16string_view name) {
  const VariableValue* value = run.state.variables.Find(PROBE_VARIABLE_GUID, name);
  return value != nullptr ? &value->data : nullptr;
}

const ExampleCase kExpected[] = {
    {"default.toml", RunOutcome::Completed, 1, nullptr},
    {"client-board.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       ASSERT_FALSE(run.log.Entries().empty());
       EXPECT_EQ(run.log.Entries()[0].text, "boot 0 of client board");
     }},
    {"reset-once.toml", RunOutcome::Completed, 2,
     [](const RunResult& run) {
       const auto* seen = Variable(run, u"ProbeSecondBoot");
       ASSERT_NE(seen, nullptr);
       EXPECT_EQ(*seen, (std::vector<UINT8>{1, 0}));  // the NV write survived the reset, the volatile one did not
     }},
    {"faults.toml", RunOutcome::BootLimit, 3,
     [](const RunResult& run) { EXPECT_EQ(Variable(run, u"ProbeBooted"), nullptr); }},
    {"devices.toml", RunOutcome::Completed, 1, nullptr},
};

ScenarioEnvironment EnvironmentFor(const std::filesystem::path& file) {
  if (file.filename() == "default.toml") return DefaultScenarioEnvironment();
  ScenarioEnvironment environment;
  environment.embeddedDrivers = EmbeddedDriverImages();
  environment.driverDirectories = {DXE_DRIVER_DIR};
  return environment;
}

TEST(Examples, EachBootsToTheOutcomeItDescribes) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples))
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto expected = std::find_if(std::begin(kExpected), std::end(kExpected),
                                       [&](const ExampleCase& c) { return c.file == file.filename().string(); });
    ASSERT_NE(expected, std::end(kExpected)) << "add the example's outcome to kExpected";
    const LoadedScenario loaded = LoadScenarioFile(file, EnvironmentFor(file));
    EXPECT_TRUE(loaded.warnings.empty());
    const RunResult run = RunMachine(loaded.machine);
    EXPECT_EQ(run.outcome, expected->outcome);
    EXPECT_EQ(run.boots, expected->boots);
    if (expected->check) expected->check(run);
  }
  for (const ExampleCase& c : kExpected) EXPECT_TRUE(std::filesystem::exists(kExamples / c.file)) << c.file;
}

// Until the boot manager connects devices in a run, the example's promise is checked here: its
// devices connect, its option ROM image and every option of its BootOrder load as a boot
// manager loads them.
TEST(Examples, TheDevicesExampleConnectsAndLoadsEachBootOption) {
  const std::filesystem::path file = kExamples / "devices.toml";
  DeviceBoot b(LoadScenarioFile(file, EnvironmentFor(file)).machine);
  const auto global = [&](std::u16string_view name) -> const std::vector<UINT8>& {
    for (const NvVariableSpec& v : b.machine.variables.nonVolatile)
      if (v.name == name && GuidEquals(v.guid, EFI_GLOBAL_VARIABLE)) return v.data;
    static const std::vector<UINT8> none;
    ADD_FAILURE() << "no variable";
    return none;
  };

  const std::vector<OptionRomLoad> roms = b.devices().OptionRomImages();
  ASSERT_EQ(roms.size(), 1u);
  EXPECT_EQ(roms[0].name, "GOP driver");
  EFI_HANDLE image = nullptr;
  EXPECT_EQ(b.LoadByPath(roms[0].path, FALSE, &image), EFI_SUCCESS) << roms[0].pathText;

  const std::vector<UINT8>& order = global(u"BootOrder");
  ASSERT_EQ(order.size(), 6u);
  for (size_t i = 0; i < order.size(); i += 2) {
    const std::vector<UINT8>& option = global(BootOptionName(ReadUnaligned16(order.data() + i)));
    ASSERT_GT(option.size(), 8u);
    size_t at = 6;  // past Attributes and FilePathListLength, then the description and its terminator
    while (at + 1 < option.size() && ReadUnaligned16(option.data() + at) != 0) at += 2;
    at += 2;
    const UINT16 pathLength = ReadUnaligned16(option.data() + 4);
    ASSERT_LE(at + pathLength, option.size());
    const std::vector<UINT8> path(option.begin() + at, option.begin() + at + pathLength);
    image = nullptr;
    EXPECT_EQ(b.LoadByPath(ExpandBootOptionPath(b.boot.GetBoot(), path), TRUE, &image), EFI_SUCCESS) << i / 2;
  }

  // The run report documents the fields of these records.
  std::ifstream in(DXE_SOURCE_DIR "/docs/report.md");
  const std::string report{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(b.log.Entries(log_category::kDevice).empty());
  for (const LogEntry& entry : b.log.Entries(log_category::kDevice))
    for (const LogField& field : entry.fields)
      EXPECT_NE(report.find("`" + field.key + "`"), std::string::npos) << field.key << " of " << entry.text;
}

}  // namespace
}  // namespace sim::test
