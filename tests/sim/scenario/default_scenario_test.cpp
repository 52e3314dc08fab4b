// The embedded default scenario describes the machine the C++ default platform built (kept
// here as the reference) and boots to the same log; a driver the build lacks is left out of
// it, while any other scenario that names one is an error.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/boot_runner.h"
#include "sim/machine/default_scenario.h"
#include "sim/machine/embedded_images.h"
#include "tests/sim/scenario/scenario_fixture.h"
#include "uefi/guids.h"

namespace sim::test {
namespace {

// The default platform as C++ built it before it became a scenario: one volume holding each
// driver of the build, in dispatch order, under its file GUID; a signed range record makes the
// volume trusted firmware. The board is of type 3, with SetupVolatileData (172 zero bytes, made
// at every boot with boot-services access) and Setup (2,996 zero bytes, non-volatile).
Machine CppDefaultPlatform(std::span<const EmbeddedImage> images) {
  constexpr EFI_GUID kDxeVolume = {0x5C1E7A00, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA0}};
  struct DriverFile {
    std::string_view driver;
    EFI_GUID file;
  };
  constexpr DriverFile kDriverFiles[] = {
      {"ImageSecurityDriver", {0x5C1E7A01, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA1}}},
      {"CapsuleUpdateDriver", {0x5C1E7A02, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA2}}},
      {"BoardConfigDriver", {0x5C1E7A03, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA3}}},
      {"NvmeFeaturePolicyDriver", {0x5C1E7A04, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA4}}},
  };
  Machine machine;
  machine.name = "default platform";
  FirmwareVolumeSpec& volume = AddFirmwareVolume(machine, kDxeVolume, "DXE volume");
  for (const auto& driver : kDriverFiles) {
    for (const auto& image : images)
      if (image.name == driver.driver) AddDriver(volume, driver.file, std::string(driver.driver), image.Bytes());
  }
  FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = FirmwareVolumeRef{kDxeVolume}, .attributes = kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});
  machine.boardType = 3;
  machine.variables.bootVolatile.push_back(
      {u"SetupVolatileData", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(172)});
  AddNvVariable(machine, u"Setup", SetupVariableGuid, std::vector<UINT8>(2996)).attributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  return machine;
}

std::vector<UINT8> ReadProbe() {
  std::ifstream in(PROBE_DRIVER_EFI, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every record, with its boot, time, category, image, text and typed details.
std::vector<std::string> Records(const BootLog& log) {
  std::vector<std::string> lines;
  for (const LogEntry& e : log.Entries()) {
    std::string line =
        std::to_string(e.boot) + " " + std::to_string(e.timeNs) + " [" + e.category + "] <" + e.image + "> " + e.text;
    for (const LogField& f : e.fields) {
      line += " " + f.key + "=";
      std::visit(
          [&](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
              line += v;
            else
              line += std::to_string(v);
          },
          f.value);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(DefaultScenario, IsTheMachineTheCppDefaultPlatformBuilt) {
  const LoadedScenario loaded = LoadDefaultScenario();
  EXPECT_TRUE(loaded.machine == CppDefaultPlatform(EmbeddedDriverImages()));
  EXPECT_TRUE(loaded.warnings.empty());
}

TEST(DefaultScenario, BootsToTheSameLogAsTheCppDefaultPlatform) {
  // Two of the four drivers built: the probe image stands in for them.
  const std::vector<UINT8> probe = ReadProbe();
  ASSERT_FALSE(probe.empty());
  const EmbeddedImage images[] = {{"NvmeFeaturePolicyDriver", probe.data(), probe.data() + probe.size()},
                                  {"CapsuleUpdateDriver", probe.data(), probe.data() + probe.size()}};
  ScenarioEnvironment environment = DefaultScenarioEnvironment();
  environment.embeddedDrivers = images;
  const Machine fromScenario = LoadScenarioText(DefaultScenarioText(), "default.toml", environment).machine;
  const Machine fromCpp = CppDefaultPlatform(images);
  ASSERT_TRUE(fromScenario == fromCpp);
  ASSERT_EQ(fromScenario.firmwareVolumes.at(0).files.size(), 2u);
  EXPECT_EQ(fromScenario.firmwareVolumes[0].files[0].displayName, "CapsuleUpdateDriver");  // dispatch order

  const RunResult scenarioRun = RunMachine(fromScenario);
  const RunResult cppRun = RunMachine(fromCpp);
  EXPECT_EQ(scenarioRun.outcome, cppRun.outcome);
  EXPECT_EQ(scenarioRun.boots, cppRun.boots);
  const auto records = Records(scenarioRun.log);
  EXPECT_EQ(records, Records(cppRun.log));
  // The stand-ins really ran.
  EXPECT_NE(std::find_if(records.begin(), records.end(),
                         [](const std::string& r) { return r.find("<CapsuleUpdateDriver>") != std::string::npos; }),
            records.end());
}

TEST(DefaultScenario, RunAsAFileItNeedsEveryDriver) {
  ScenarioEnvironment environment;  // no drivers, and none left out
  EXPECT_EQ(ScenarioErrorOf(DefaultScenarioText(), environment, "examples/default.toml"),
            "examples/default.toml:22:10: firmware-volume[0].file[0].driver: this build has no driver "
            "\"ImageSecurityDriver\"");
}

TEST(DefaultScenario, IsTheExampleFileByteForByte) {
  std::ifstream in(DXE_SOURCE_DIR "/examples/default.toml", std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(DefaultScenarioText(), file);
}

}  // namespace
}  // namespace sim::test
