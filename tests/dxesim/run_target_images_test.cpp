// `dxesim run` with target images: which engine runs each image in either build (`--images`),
// and a target image that faults, hangs or nests too deep ending its boot as a native driver's
// crash or hang does, through the real program and the guest test image given by path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/dxesim/run_dxesim.h"
#include "tests/temp_dir.h"

namespace {

using dxesim_test::Outcome;
using dxesim_test::RunDxesim;
using nlohmann::json;

class RunTargetImages : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) const { return temp_.Write(name, text).string(); }
  // A volume holding the guest test image by path, told `action`.
  std::string GuestScenario(const std::string& action) const {
    return Write(action + ".toml", R"([machine]
name = "guest )" + action + R"("

[[firmware-volume]]
guid = "0D1A5E00-1111-4222-8333-444455556601"

[[firmware-volume.file]]
guid = "0D1A5E00-1111-4222-8333-444455556603"
name = "EmulatorTestGuest"
data = { file = ")" EMULATOR_TEST_GUEST_EFI R"(" }

[[variable]]
name = "EmulatorTestAction"
guid = "3C5F1B7E-2A94-4E0D-9B61-7D8E0A4C21F5"
data = { text = ")" + action + R"(" }
)");
  }

  dxe_test::TempDir temp_{"target"};
  const std::filesystem::path& dir_ = temp_.Path();
};

// Each image's engine by its image record, null for one loaded as data.
std::map<std::string, json> Engines(const json& report) {
  std::map<std::string, json> engines;
  for (const json& record : report["boots"][0]["records"])
    if (record["category"] == "image" && record["fields"].contains("bytes"))
      engines[record["fields"]["image"]] = record["fields"].value("engine", json(nullptr));
  return engines;
}

// A driver named by its driver name takes the build --images says; one given by path runs as
// its file needs; a stand-in image (no code of the project) stays data in both.
TEST_F(RunTargetImages, EachImageRunsInTheEngineItsBuildOrFileNeeds) {
  const std::string scenario = Write("mixed.toml", R"([machine]
name = "mixed"

[[firmware-volume]]
guid = "0D1A5E00-1111-4222-8333-444455556601"

[[firmware-volume.file]]
guid = "0D1A5E00-1111-4222-8333-444455556602"
driver = "BoardConfigDriver"

[[firmware-volume.file]]
guid = "0D1A5E00-1111-4222-8333-444455556603"
name = "guest by path"
data = { file = ")" EMULATOR_TEST_GUEST_EFI R"(" }

[[firmware-volume.file]]
guid = "0D1A5E00-1111-4222-8333-444455556604"
name = "stand-in"
data = { file = ")" DXE_SOURCE_DIR R"(/examples/images/rom-driver.efi" }
)");
  struct Case {
    const char* images;
    const char* board;  // the named driver's engine
  };
  for (const Case& c : {Case{"host", "host"}, Case{"target", "unicorn"}}) {
    SCOPED_TRACE(c.images);
    const Outcome run = RunDxesim({"run", scenario, "--json", "--images", c.images});
    EXPECT_EQ(run.status, 0) << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    const auto engines = Engines(report);
    EXPECT_EQ(engines.at("BoardConfigDriver"), c.board);
    EXPECT_EQ(engines.at("guest by path"), "unicorn");
    EXPECT_EQ(engines.at("stand-in"), nullptr);
    const Outcome text = RunDxesim({"run", scenario, "--images", c.images});
    EXPECT_NE(text.out.find("] [image] stand-in cannot start: EFI_UNSUPPORTED: a UEFI image without host code is "
                            "loaded as data only\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("guest by path loaded (" + std::to_string(std::filesystem::file_size(
                                                           EMULATOR_TEST_GUEST_EFI)) +
                            " bytes, a target image run by unicorn)"),
              std::string::npos)
        << text.out;
  }
}

TEST_F(RunTargetImages, TheDefaultScenarioBootsWithTheTargetBuild) {
  const Outcome run = RunDxesim({"run", "--json", "--images", "target"});
  EXPECT_EQ(run.status, 0) << run.err;
  const json report = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  const auto engines = Engines(report);
  for (const char* driver : {"ImageSecurityDriver", "CapsuleUpdateDriver", "BoardConfigDriver",
                             "NvmeFeaturePolicyDriver"})
    EXPECT_EQ(engines.at(driver), "unicorn") << driver;
}

TEST_F(RunTargetImages, ABadImagesValueIsBadUsage) {
  for (const char* value : {"", "native", "Target"}) {
    SCOPED_TRACE(value);
    const Outcome run = RunDxesim({"run", "--images", value});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

struct GuestEnd {
  const char* action;
  int status;
  const char* kind;
  const char* report;    // the start of how the log reports the end
  const char* function;  // the function the map file names, when the report carries one
  const char* accessed;  // the accessed address's text, for SIGSEGV
};

constexpr GuestEnd kGuestEnds[] = {
    {"page-fault", 5, "crashed", "boot 0 crashed: SIGSEGV (segmentation fault) in EmulatorTestGuest at EmulatorTestGuest+0x",
     "EmulatorTestGuestEntry+0x", "0x10"},
    {"write-fault", 5, "crashed", "boot 0 crashed: SIGSEGV (segmentation fault) in EmulatorTestGuest at EmulatorTestGuest+0x",
     "EmulatorTestGuestEntry+0x", "0x20"},
    {"general-protection", 5, "crashed",
     "boot 0 crashed: SIGSEGV (segmentation fault) in EmulatorTestGuest at EmulatorTestGuest+0x",
     "EmulatorTestGuestEntry+0x", "0x8000000000000000"},
    {"invalid-opcode", 5, "crashed", "boot 0 crashed: SIGILL (illegal instruction) in EmulatorTestGuest at EmulatorTestGuest+0x",
     "EmulatorTestGuestEntry+0x", nullptr},
    {"divide-error", 5, "crashed",
     "boot 0 crashed: SIGFPE (floating point exception) in EmulatorTestGuest at EmulatorTestGuest+0x",
     "EmulatorTestGuestEntry+0x", nullptr},
    {"nest", 5, "crashed",
     "boot 0 crashed: guest calls nested too deep (more than 48 levels, or the guest stack is spent) in "
     "EmulatorTestGuest at EmulatorTestGuest+0x",
     "EmulatorTestGuestEntry", nullptr},
    {"hang", 6, "hung", "boot 0 hung: no progress for 1 s in EmulatorTestGuest; last record: ", nullptr, nullptr},
};

// Reported as a native crash or hang is: the log up to it, the image and where, the closing
// line, and in the JSON report the same with the function the map file names.
TEST_F(RunTargetImages, AGuestThatFaultsHangsOrNestsTooDeepEndsItsBoot) {
  for (const GuestEnd& c : kGuestEnds) {
    SCOPED_TRACE(c.action);
    const std::string scenario = GuestScenario(c.action);
    const Outcome text = RunDxesim({"run", scenario, "--timeout", "1"});
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.err, "");
    const size_t started = text.out.find("] [image] EmulatorTestGuest started\n");
    const size_t reported = text.out.find(std::string("] [boot] ") + c.report);
    ASSERT_NE(started, std::string::npos) << text.out;
    ASSERT_NE(reported, std::string::npos) << text.out;
    EXPECT_LT(started, reported);
    EXPECT_NE(text.out.find(std::string("\ndxesim: ") + c.report), std::string::npos) << text.out;
    const std::string line = text.out.substr(reported, text.out.find('\n', reported) - reported);
    if (c.function != nullptr) EXPECT_NE(line.find(std::string(" (") + c.function), std::string::npos) << line;
    if (c.accessed != nullptr) EXPECT_TRUE(line.ends_with(std::string(", accessing ") + c.accessed)) << line;

    const Outcome run = RunDxesim({"run", scenario, "--json", "--timeout", "1"});
    EXPECT_EQ(run.status, c.status);
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["outcome"], c.kind);
    const json& end = report["boots"][0]["end"];
    EXPECT_EQ(end["kind"], c.kind);
    EXPECT_EQ(end["image"], "EmulatorTestGuest");
    EXPECT_TRUE(end["description"].get<std::string>().starts_with(c.report)) << end;
    if (c.function != nullptr) {
      EXPECT_EQ(end["instruction"]["image"], "EmulatorTestGuest");
      EXPECT_TRUE(end["instruction"]["function"].get<std::string>().starts_with(c.function)) << end;
    } else {
      EXPECT_EQ(end["instruction"], nullptr);  // a hung guest: the emulator's own code says nothing
    }
    if (c.accessed != nullptr)
      EXPECT_EQ(end["accessed"]["text"], c.accessed);
    else if (c.kind == std::string("crashed"))
      EXPECT_EQ(end["accessed"], nullptr);
  }
}

}  // namespace
