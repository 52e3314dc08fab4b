// Every example scenario, and the default one as the build lays it out, run once with the
// drivers of the host build and once with those of the target build (the .efi files `make efi`
// makes, run by the CPU emulator): the two JSON run reports hold the same records in the same
// order, at the same virtual times, the same boot ends and leaks, variables and outcome. Only
// what must differ is masked: the engine field, the size of a driver's file where it is loaded,
// addresses, and offsets within an image (or a volume holding images of another size).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sim/scenario/scenario_loader.h"
#include "tests/emulator/image_builds.h"
#include "tests/examples/example_outcomes.h"
#include "tools/dxesim/run_command.h"

namespace sim::test {
namespace {

using nlohmann::json;

std::vector<std::filesystem::path> Scenarios() {
  std::vector<std::filesystem::path> files = example_test::ExampleFiles();
  // The default scenario reads the signed images and capsule the build makes beside it.
  for (std::filesystem::path& file : files)
    if (file.filename() == "default.toml") file = std::filesystem::path(DXE_DEFAULT_SCENARIO_DIR) / "default.toml";
  return files;
}

// The one place that runs a scenario: as `dxesim run SCENARIO --images host|target --json` does,
// each boot supervised in a process of its own, the scenario's driver names taking the build's
// images (built into the program, then the build's folder beside this test's: ../drivers for the
// host build, ../target for the target build).
json RunReport(const std::filesystem::path& scenario, ImageBuild build) {
  const dxesim::DriverImageSource source =
      build == ImageBuild::Target ? dxesim::DriverImageSource::Target : dxesim::DriverImageSource::Host;
  LoadedScenario loaded = LoadScenarioFile(scenario, dxesim::BuildDriversEnvironment(source));
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) {
    ADD_FAILURE() << "no memory stream";
    return {};
  }
  dxesim::RunCommandOptions options;
  options.json = true;
  options.images = source;
  (void)dxesim::RunAndReport(loaded.machine, options, out, stderr, loaded.warnings);
  std::fclose(out);
  const std::string document(text, size);
  std::free(text);
  json report = json::parse(document, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << ImageBuildName(build) << " run of " << scenario << " wrote: " << document;
  return report;
}

// Addresses (nine hex digits or more) and offsets within an image or a volume.
std::string MaskText(const std::string& text) {
  static const std::regex kAddress("0x[0-9A-Fa-f]{9,}");
  static const std::regex kOffset("\\+0x[0-9A-Fa-f]+");
  return std::regex_replace(std::regex_replace(text, kAddress, "0x<address>"), kOffset, "+0x<offset>");
}

// The sizes of the files of the drivers a report's boots ran: a file of that size is the build's
// own, and its bytes (size, digest, link-time base) differ between the builds.
std::set<UINT64> DriverFileSizes(const json& report) {
  std::set<UINT64> sizes;
  for (const json& boot : report["boots"])
    for (const json& record : boot["records"])
      if (record["fields"].is_object() && record["fields"].contains("engine"))
        sizes.insert(record["fields"]["bytes"].get<UINT64>());
  return sizes;
}

// What of a record must differ between the builds, masked.
json MaskRecord(json record, const std::set<UINT64>& driverFileSizes) {
  json& fields = record["fields"];
  const auto isDriverFile = [&](const char* key) {
    return fields.is_object() && fields.contains(key) && fields[key].is_number() &&
           driverFileSizes.contains(fields[key].get<UINT64>());
  };
  if (isDriverFile("bytes")) {
    // A driver's load, started or refused: its file and the engine that runs it are the build's.
    fields.erase("engine");
    fields.erase("bytes");
    static const std::regex kLoaded(" loaded \\([0-9]+ bytes[^)]*\\)");
    record["text"] = std::regex_replace(record["text"].get<std::string>(), kLoaded, " loaded (<file>)");
  }
  if (record["category"] == "measurement" && isDriverFile("size")) {
    // A driver's file measured: its size, digest and link-time base are the build's.
    for (const char* key : {"size", "sha256", "linkTimeBase"}) fields[key] = "<file>";
    static const std::regex kImage(": [0-9]+ bytes, SHA-256 [0-9A-F]+, link-time base 0x[0-9A-Fa-f]+");
    record["text"] = std::regex_replace(record["text"].get<std::string>(), kImage, ": <file>");
  }
  if (fields.is_object()) {
    // A value the record names the pointee of is an address.
    if (fields.contains("pointee") && fields["value"].is_number()) fields["value"] = "<address>";
    for (auto& [key, value] : fields.items())
      if (value.is_string()) value = MaskText(value.get<std::string>());
  }
  record["text"] = MaskText(record["text"].get<std::string>());
  return record;
}

// The engine of each image load of the report, in order: "ImageSecurityDriver host", ...
std::vector<std::string> Engines(const json& report) {
  std::vector<std::string> engines;
  for (const json& boot : report["boots"])
    for (const json& record : boot["records"])
      if (record["fields"].is_object() && record["fields"].contains("engine"))
        engines.push_back(record["fields"]["image"].get<std::string>() + " " +
                          record["fields"]["engine"].get<std::string>());
  return engines;
}

class EngineParity : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(EngineParity, TheTargetBuildsReportIsTheHostBuilds) {
  const json host = RunReport(GetParam(), ImageBuild::Host);
  const json target = RunReport(GetParam(), ImageBuild::Target);
  ASSERT_TRUE(host.is_object() && target.is_object());

  // Each build ran as it should: every image that runs code (the drivers the scenarios name,
  // each built for both) natively in the host run and under the emulator in the target run; the
  // images without code (the scenarios' stand-ins) are loaded as data in both and run nowhere.
  const std::vector<std::string> hostEngines = Engines(host), targetEngines = Engines(target);
  ASSERT_EQ(hostEngines.size(), targetEngines.size());
  for (size_t i = 0; i < hostEngines.size(); ++i) {
    const std::string image = hostEngines[i].substr(0, hostEngines[i].rfind(' '));
    EXPECT_EQ(hostEngines[i], image + " host");
    EXPECT_EQ(targetEngines[i], image + " unicorn");
  }

  // The run: how it ended, the variables it left, the scenario's warnings.
  for (const char* key :
       {"format", "version", "machine", "outcome", "exitStatus", "stateError", "variables", "warnings"})
    EXPECT_EQ(host[key], target[key]) << key;

  // Each boot: its records in order, how it ended, what each image kept.
  const std::set<UINT64> hostSizes = DriverFileSizes(host), targetSizes = DriverFileSizes(target);
  ASSERT_EQ(host["boots"].size(), target["boots"].size());
  for (size_t b = 0; b < host["boots"].size(); ++b) {
    SCOPED_TRACE("boot " + std::to_string(b));
    const json& hostBoot = host["boots"][b];
    const json& targetBoot = target["boots"][b];
    EXPECT_EQ(hostBoot["end"], targetBoot["end"]);
    EXPECT_EQ(hostBoot["leaks"], targetBoot["leaks"]);
    const json& hostRecords = hostBoot["records"];
    const json& targetRecords = targetBoot["records"];
    const size_t common = std::min(hostRecords.size(), targetRecords.size());
    size_t differ = 0;
    for (size_t r = 0; r < common && differ < 5; ++r) {
      const json a = MaskRecord(hostRecords[r], hostSizes), c = MaskRecord(targetRecords[r], targetSizes);
      if (a == c) continue;
      ++differ;
      ADD_FAILURE() << "record " << r << " differs\n  host:   " << a.dump() << "\n  target: " << c.dump();
    }
    EXPECT_EQ(hostRecords.size(), targetRecords.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EngineParity, testing::ValuesIn(Scenarios()), [](const auto& info) {
  std::string name = info.param.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
}  // namespace sim::test
