// The embedded default scenario: its DXE volume is the machine the C++ default platform built
// (kept here as the reference) and boots to the same log; around it stands a mix of images from
// every source, whose stand-in files are built in with the scenario. A driver the build lacks
// is left out of it, while any other scenario that names one is an error.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/core/boot_runner.h"
#include "sim/machine/default_scenario.h"
#include "sim/machine/embedded_images.h"
#include "uefi/protocols/pci_io.h"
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

// The scenario's DXE part: its first volume and the range record that trusts it.
Machine DxePart(const Machine& machine) {
  Machine part;
  part.name = machine.name;
  if (!machine.firmwareVolumes.empty()) part.firmwareVolumes.push_back(machine.firmwareVolumes[0]);
  part.hobs = machine.hobs;
  // The board and the variables its driver writes; the mix of images adds boot options besides.
  part.boardType = machine.boardType;
  part.variables.bootVolatile = machine.variables.bootVolatile;
  for (const NvVariableSpec& variable : machine.variables.nonVolatile)
    if (variable.name == u"Setup") part.variables.nonVolatile.push_back(variable);
  return part;
}

std::vector<UINT8> ReadExample(const char* relative) {
  std::ifstream in(std::string(DXE_SOURCE_DIR "/examples/") + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DefaultScenario, ItsDxeVolumeIsTheMachineTheCppDefaultPlatformBuilt) {
  const LoadedScenario loaded = LoadDefaultScenario();
  EXPECT_TRUE(DxePart(loaded.machine) == CppDefaultPlatform(EmbeddedDriverImages()));
  EXPECT_TRUE(loaded.warnings.empty());
}

TEST(DefaultScenario, ItsDxeVolumeBootsToTheSameLogAsTheCppDefaultPlatform) {
  // Two of the four drivers built: the probe image stands in for them.
  const std::vector<UINT8> probe = ReadProbe();
  ASSERT_FALSE(probe.empty());
  const EmbeddedImage images[] = {{"NvmeFeaturePolicyDriver", probe.data(), probe.data() + probe.size()},
                                  {"CapsuleUpdateDriver", probe.data(), probe.data() + probe.size()}};
  ScenarioEnvironment environment = DefaultScenarioEnvironment();
  environment.embeddedDrivers = images;
  const Machine fromScenario = DxePart(LoadScenarioText(DefaultScenarioText(), "default.toml", environment).machine);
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

// A file of the folder the build makes for the default scenario: the stand-ins, the same images
// signed by the build's db key, the db and dbx, the capsule.
std::vector<UINT8> ReadScenarioFile(const char* relative) {
  std::ifstream in(std::string(DXE_DEFAULT_SCENARIO_DIR "/") + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Around the DXE volume: an untrusted volume, option ROMs with and without the embedded-ROM bit,
// loaders on a fixed and a removable disk and on the network, the boot options naming them and
// the measurement service with the platform check. Their images are the stand-ins of
// examples/images/, signed by the build's db key but for the add-in card's ROM and an older
// add-on driver (signed, its digest in dbx); they are built in byte for byte, so the default
// loads wherever dxesim runs.
TEST(DefaultScenario, HoldsAMixOfImagesFromEverySource) {
  const Machine machine = LoadDefaultScenario().machine;
  const std::vector<UINT8> signedLoader = ReadScenarioFile("signed/loader.efi"),
                           signedDriver = ReadScenarioFile("signed/rom-driver.efi"),
                           oldDriver = ReadScenarioFile("signed/old-rom-driver.efi");
  ASSERT_FALSE(signedLoader.empty());
  ASSERT_FALSE(signedDriver.empty());
  ASSERT_FALSE(oldDriver.empty());
  // The build signed the stand-ins: each is its stand-in with a certificate table appended.
  EXPECT_GT(signedLoader.size(), ReadExample("images/loader.efi").size());
  EXPECT_GT(signedDriver.size(), ReadExample("images/rom-driver.efi").size());

  ASSERT_EQ(machine.firmwareVolumes.size(), 2u);
  const FirmwareVolumeSpec& addOn = machine.firmwareVolumes[1];
  EXPECT_EQ(addOn.displayName, "add-on volume");
  ASSERT_EQ(addOn.files.size(), 2u);
  EXPECT_EQ(addOn.files[0].bytes, signedDriver);
  EXPECT_EQ(addOn.files[1].bytes, oldDriver);
  // No range record names the add-on volume: only the DXE volume's is there.
  ASSERT_EQ(machine.hobs.size(), 1u);
  const auto& ranges = std::get<FirmwareRangeTableHobSpec>(machine.hobs[0].hob);
  ASSERT_EQ(ranges.records.size(), 1u);
  EXPECT_TRUE(ranges.records[0].volume == FirmwareVolumeRef{machine.firmwareVolumes[0].name});

  std::vector<std::string> roms;
  for (const PciDeviceSpec& device : machine.pciDevices)
    if (!device.optionRom.empty())
      roms.push_back(device.name + ((device.attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) ? " embedded" : " add-in"));
  EXPECT_EQ(roms, (std::vector<std::string>{"igpu embedded", "gpu add-in"}));

  ASSERT_EQ(machine.disks.size(), 2u);
  EXPECT_FALSE(machine.disks[0].removable);
  EXPECT_TRUE(machine.disks[1].removable);
  for (const DiskSpec& disk : machine.disks) {
    ASSERT_EQ(disk.partitions.size(), 1u) << disk.name;
    ASSERT_FALSE(disk.partitions[0].files.empty()) << disk.name;
    EXPECT_EQ(disk.partitions[0].files[0].bytes, signedLoader) << disk.name;
  }
  ASSERT_EQ(machine.networkDevices.size(), 1u);
  EXPECT_EQ(machine.networkDevices[0].bootImage, signedLoader);

  ASSERT_TRUE(machine.outside.imageMeasure.has_value());
  EXPECT_EQ(machine.outside.imageMeasure->diskPaths,
            (std::vector<std::string>{"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)"}));
  ASSERT_TRUE(machine.outside.platformImageCheck.has_value());
  EXPECT_TRUE(machine.outside.platformImageCheck->rules.empty());  // present, refusing nothing
  EXPECT_TRUE(machine.outside.tcg);
}

// Secure Boot on with the build's db and dbx, authenticated; the capsule on the writable ESP
// with the file-delivery request, for the FMP device at version 1.
TEST(DefaultScenario, TurnsSecureBootOnAndStagesACapsuleForItsFmpDevice) {
  const Machine machine = LoadDefaultScenario().machine;
  EXPECT_EQ(machine.variables.secureBoot, 1);
  EXPECT_EQ(machine.variables.setupMode, 0);
  EXPECT_EQ(machine.variables.auditMode, 0);
  const auto variable = [&](std::u16string_view name) -> const NvVariableSpec* {
    for (const NvVariableSpec& v : machine.variables.nonVolatile)
      if (v.name == name) return &v;
    return nullptr;
  };
  for (const auto& [name, file] : {std::pair{u"db", "keys/db.esl"}, std::pair{u"dbx", "keys/dbx.esl"}}) {
    const NvVariableSpec* database = variable(name);
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(GuidEquals(database->guid, EFI_IMAGE_SECURITY_DATABASE_GUID));
    EXPECT_NE(database->attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 0u);
    EXPECT_EQ(database->data, ReadScenarioFile(file));
  }
  const NvVariableSpec* indications = variable(u"OsIndications");
  ASSERT_NE(indications, nullptr);
  EXPECT_EQ(indications->data, (std::vector<UINT8>{0x04, 0, 0, 0, 0, 0, 0, 0}));

  const PartitionSpec& esp = machine.disks.at(0).partitions.at(0);
  EXPECT_TRUE(esp.writable);
  ASSERT_EQ(esp.files.size(), 2u);
  EXPECT_EQ(esp.files[1].path, "\\EFI\\UpdateCapsule\\UPDATE.CAP");
  EXPECT_EQ(esp.files[1].bytes, ReadScenarioFile("capsules/update.cap"));
  ASSERT_EQ(machine.capsule.fmpDevices.size(), 1u);
  EXPECT_EQ(machine.capsule.fmpDevices[0].name, "bios");
  EXPECT_EQ(machine.capsule.fmpDevices[0].version, 1u);
  EXPECT_TRUE(machine.capsule.progressDisplay);
}

// A data file built in is used in place of the file system's; any other is read from the disk.
TEST(DefaultScenario, ABuiltInDataFileStandsInForTheFileOfItsRelativePath) {
  const UINT8 builtIn[] = {0xB1, 0x17};
  const EmbeddedImage files[] = {{"images/built-in.bin", builtIn, builtIn + sizeof builtIn}};
  ScenarioEnvironment environment;
  environment.embeddedFiles = files;
  TempDir dir;
  dir.Write("images/on-disk.bin", std::string_view("disk"));
  const std::string text = R"(
[[firmware-volume]]
guid = "5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210"

[[firmware-volume.file]]
guid = "5C1E7A71-2F6B-4A3E-9D41-7B0C52E81211"
type = "raw"
data = { file = "images/./built-in.bin" }

[[firmware-volume.file]]
guid = "5C1E7A72-2F6B-4A3E-9D41-7B0C52E81212"
type = "raw"
data = { file = "images/on-disk.bin" }
)";
  const Machine machine = LoadScenarioText(text, (dir.Path() / "mix.toml").string(), environment).machine;
  ASSERT_EQ(machine.firmwareVolumes.at(0).files.size(), 2u);
  EXPECT_EQ(machine.firmwareVolumes[0].files[0].bytes, (std::vector<UINT8>{0xB1, 0x17}));
  EXPECT_EQ(machine.firmwareVolumes[0].files[1].bytes, (std::vector<UINT8>{'d', 'i', 's', 'k'}));
  // Not built in and not on the disk: the error names the file as before.
  EXPECT_NE(ScenarioErrorOf(R"(
[[firmware-volume]]
guid = "5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210"

[[firmware-volume.file]]
guid = "5C1E7A71-2F6B-4A3E-9D41-7B0C52E81211"
data = { file = "images/missing.bin" }
)",
                            environment, (dir.Path() / "mix.toml").string())
                .find("images/missing.bin"),
            std::string::npos);
}

TEST(DefaultScenario, RunAsAFileItNeedsEveryDriver) {
  ScenarioEnvironment environment;  // no drivers, and none left out
  EXPECT_EQ(ScenarioErrorOf(DefaultScenarioText(), environment, "examples/default.toml"),
            "examples/default.toml:37:10: firmware-volume[0].file[0].driver: this build has no driver "
            "\"ImageSecurityDriver\"");
}

TEST(DefaultScenario, IsTheExampleFileByteForByte) {
  std::ifstream in(DXE_SOURCE_DIR "/examples/default.toml", std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(DefaultScenarioText(), file);
}

}  // namespace
}  // namespace sim::test
