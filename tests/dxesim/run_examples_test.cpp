// Every scenario of examples/ through the dxesim program, as a user runs it, once as the log and
// once as JSON: both end as the example describes (tests/examples/example_outcomes.cpp), and the
// JSON holds what the log holds, the same records in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/core/log_printer.h"
#include "sim/machine/embedded_images.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/examples/example_outcomes.h"

namespace {

using dxesim_test::Outcome;
using dxesim_test::RunDxesim;
using nlohmann::json;

const std::filesystem::path kExamples = DXE_SOURCE_DIR "/examples";

// The build's folder of the default scenario (its text beside its signed images, keys and capsule).
const std::filesystem::path kDefaultScenarioDir = DXE_DEFAULT_SCENARIO_DIR;

// The log the text run prints, made from the document's records.
std::string LogOf(const json& document) {
  std::string log;
  for (const json& boot : document["boots"]) {
    log += "== boot " + std::to_string(boot["index"].get<int>()) + " ==\n";
    for (const json& r : boot["records"]) {
      sim::LogEntry entry;
      entry.timeNs = r["timeNs"].get<UINT64>();
      entry.category = r["category"].get<std::string>();
      entry.image = r["image"].is_null() ? std::string() : r["image"].get<std::string>();
      entry.text = r["text"].get<std::string>();
      log += sim::LogPrinter::Line(entry) + "\n";
    }
  }
  return log;
}

void RunsAsTextAndAsJson(std::vector<std::string> args, const example_test::ExampleOutcome& expected) {
  const Outcome text = RunDxesim(args);
  args.push_back("--json");
  const Outcome report = RunDxesim(args);
  EXPECT_EQ(text.status, expected.exitStatus) << text.err;
  EXPECT_EQ(report.status, expected.exitStatus) << report.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(report.err, "");

  const json d = json::parse(report.out, nullptr, false);
  ASSERT_TRUE(d.is_object()) << report.out;
  EXPECT_EQ(d["format"], "dxesim-run");
  EXPECT_EQ(d["version"], 1);
  EXPECT_EQ(d["outcome"], expected.outcomeName);
  EXPECT_EQ(d["exitStatus"], expected.exitStatus);
  ASSERT_EQ(d["boots"].size(), static_cast<size_t>(expected.boots));
  for (int i = 0; i + 1 < expected.boots; ++i) EXPECT_EQ(d["boots"][i]["end"]["kind"], "reset") << i;
  EXPECT_EQ(text.out, LogOf(d) + std::string(expected.closing) + "\n");
  if (expected.report) expected.report(d);
}

bool BuildHasEveryDriver(const std::filesystem::path& scenario) {
  const std::string text = dxesim_test::Slurp(scenario);
  const auto images = sim::EmbeddedDriverImages();
  for (const char* driver :
       {"ImageSecurityDriver", "CapsuleUpdateDriver", "BoardConfigDriver", "NvmeFeaturePolicyDriver"}) {
    const bool built = std::any_of(images.begin(), images.end(), [&](const auto& i) { return i.name == driver; });
    if (text.find(driver) != std::string::npos && !built) return false;
  }
  return true;
}

TEST(RunExamples, EachRunsAsTextAndAsJsonToTheOutcomeItDescribes) {
  const std::vector<std::filesystem::path> files = example_test::ExampleFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const example_test::ExampleOutcome* expected = example_test::FindExampleOutcome(file.filename().string());
    ASSERT_NE(expected, nullptr) << "add the example's outcome to tests/examples/example_outcomes.cpp";
    // The default names files only the build makes: it runs as a file from the build's folder.
    const std::filesystem::path run = file.filename() == "default.toml" ? kDefaultScenarioDir / "default.toml" : file;
    if (BuildHasEveryDriver(file)) {
      RunsAsTextAndAsJson({"run", run.string()}, *expected);
      continue;
    }
    // Run as a file, the default names drivers this build does not have yet: an error naming one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", run.string()}, std::vector<std::string>{"run", run.string(), "--json"}}) {
      const Outcome o = RunDxesim(args);
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.out, "");
      EXPECT_NE(o.err.find(": this build has no driver \""), std::string::npos) << o.err;
    }
  }
}

// The build's copy of the default is the source's text; the source's copy alone names files that
// only the build's folder holds, and says which.
TEST(RunExamples, TheDefaultRunsAsAFileFromTheBuildsFolder) {
  EXPECT_EQ(dxesim_test::Slurp(kDefaultScenarioDir / "default.toml"), dxesim_test::Slurp(kExamples / "default.toml"));
  const Outcome o = RunDxesim({"run", (kExamples / "default.toml").string()});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("examples/signed/rom-driver.efi: cannot be opened"), std::string::npos) << o.err;
}

// Without a scenario: the same default, built into the program, leaving out what the build lacks.
TEST(RunExamples, TheEmbeddedDefaultRunsAsTextAndAsJson) {
  RunsAsTextAndAsJson({"run"}, *example_test::FindExampleOutcome("default.toml"));
}

}  // namespace
