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

#include "sim/core/boot_runner.h"
#include "sim/machine/default_scenario.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"
#include "tests/sim/scenario/scenario_fixture.h"
#include "uefi/guids.h"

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

int Records(const RunResult& run, std::string_view category, std::string_view text) {
  return static_cast<int>(std::count_if(run.log.Entries().begin(), run.log.Entries().end(),
                                        [&](const LogEntry& e) { return e.category == category && e.text == text; }));
}

// The boot manager's records of a run.
std::vector<std::string> BootManagerRecords(const RunResult& run) {
  std::vector<std::string> texts;
  for (const LogEntry& e : run.log.Entries(log_category::kBootManager)) texts.push_back(e.text);
  return texts;
}

bool Logged(const RunResult& run, std::string_view text) {
  const auto texts = BootManagerRecords(run);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

const ExampleCase kExpected[] = {
    // The DXE volume is trusted: every driver of the build runs in the dispatch. The add-on
    // volume's drivers and the add-in card's ROM are held back and loaded again after the SMM
    // lock, where Secure Boot admits the add-on driver by its signature and refuses the old one
    // (its digest in dbx) and the unsigned ROM; the on-board ROM (the embedded-ROM bit) loads
    // with the devices. Boot 0 applies the capsule on the ESP and resets cold; boot 1 reaches the
    // first boot option's signed loader. What is admitted after the end of DXE is measured.
    {"default.toml", RunOutcome::Completed, 2,
     [](const RunResult& run) {
       const size_t drivers = LoadDefaultScenario().machine.firmwareVolumes.at(0).files.size();
       EXPECT_EQ(Records(run, log_category::kBootManager,
                         "dispatch done: " + std::to_string(drivers) + " driver(s) started, 2 failed"),
                 2);
       // Each verdict the boot manager received, each re-load (by the image's path) in order.
       std::vector<std::string> verdicts[2];
       for (const LogEntry& entry : run.log.Entries(log_category::kBootManager))
         if (entry.text.find(": EFI_") != std::string::npos || entry.text.starts_with("loading held-back") ||
             entry.text == "phase end-of-dxe")
           verdicts[entry.boot].push_back(entry.text);
       std::vector<std::string> expected = {
           "on-board video ROM reached: EFI_UNSUPPORTED",
           "add-in card ROM held back: EFI_ACCESS_DENIED",
           "phase end-of-dxe",
           "loading held-back image 0 again: Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/"
           "FvFile(5C1E7A71-2F6B-4A3E-9D41-7B0C52E81211)",
           "held-back image 0 reached: EFI_UNSUPPORTED",
           "loading held-back image 1 again: Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/"
           "FvFile(5C1E7A72-2F6B-4A3E-9D41-7B0C52E81212)",
           "held-back image 1 refused: EFI_ACCESS_DENIED",
           "loading held-back image 2 again: PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Offset(0x0,0x3FF)",
           "held-back image 2 refused: EFI_ACCESS_DENIED",
       };
       EXPECT_EQ(verdicts[0], expected);
       expected.push_back("Boot0001 reached: EFI_UNSUPPORTED");
       EXPECT_EQ(verdicts[1], expected);
       EXPECT_EQ(Records(run, log_category::kBootManager, "3 held-back image(s) listed"), 2);
       // The refusals' records of the execution table, in each boot.
       std::vector<std::string> table;
       for (const LogEntry& entry : run.log.Entries(log_category::kExecutionTable))
         table.push_back(std::to_string(entry.boot) + " " + entry.text.substr(0, entry.text.find(", EFI_CERT")));
       EXPECT_EQ(table, (std::vector<std::string>{
                            "0 record 1: EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND for "
                            "Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/FvFile(5C1E7A72-2F6B-4A3E-9D41-7B0C52E81212)",
                            "0 record 2: EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED for "
                            "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Offset(0x0,0x3FF)",
                            "1 record 1: EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND for "
                            "Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/FvFile(5C1E7A72-2F6B-4A3E-9D41-7B0C52E81212)",
                            "1 record 2: EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED for "
                            "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Offset(0x0,0x3FF)",
                        }));
       // The run report documents the fields of those records.
       std::ifstream in(DXE_SOURCE_DIR "/docs/report.md");
       const std::string report{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
       for (const LogEntry& entry : run.log.Entries(log_category::kExecutionTable))
         for (const LogField& field : entry.fields)
           EXPECT_NE(report.find("`" + field.key + "`"), std::string::npos) << field.key << " of " << entry.text;
       // The update: applied, reported, the file deleted, the device at version 2 for boot 1.
       ASSERT_TRUE(run.bootReports.at(0).ended);
       EXPECT_EQ(run.bootReports[0].ended->resetType, EfiResetCold);
       EXPECT_NE(run.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000"), nullptr);
       const std::optional<FlashContent> flash = run.state.devices->LoadFlash("bios");
       ASSERT_TRUE(flash.has_value());
       EXPECT_EQ(flash->version, 2u);
       EXPECT_FALSE(std::filesystem::exists(run.state.devices->Path() / "disks" / "ssd" / "1" / "EFI" /
                                            "UpdateCapsule" / "UPDATE.CAP"));
       EXPECT_EQ(Records(run, log_category::kFmp, "FMP \"bios\": updated from version 1 to 2"), 1);
       // The first loader reached ends the boot services: the USB and network options are not tried.
       EXPECT_EQ(Records(run, log_category::kBootManager, "the boot services have ended: the boot is over"), 1);
       // Boot 0: the add-on driver; boot 1: it, the loader and the fixed disk's partition table.
       EXPECT_EQ(run.log.Entries(log_category::kMeasurement).size(), 4u);
       EXPECT_EQ(Records(run, log_category::kMeasurement,
                         "measured the partition table of PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0): EFI_SUCCESS"),
                 1);
     }},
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
    // Firmware runs as dispatched; the add-on driver and the cards' ROMs run after the SMM lock,
    // measured, except the one the platform check refuses.
    {"image-security.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       EXPECT_TRUE(Logged(run, "dispatch done: 4 driver(s) started, 1 failed"));
       EXPECT_TRUE(Logged(run, "CardRom held back: EFI_ACCESS_DENIED"));
       EXPECT_TRUE(Logged(run, "held-back image 1 returned: EFI_SUCCESS"));
       EXPECT_TRUE(Logged(run, "held-back image 2 refused: EFI_SECURITY_VIOLATION"));
       EXPECT_TRUE(Logged(run, "3 held-back image(s) listed"));
       EXPECT_EQ(run.log.Entries(log_category::kMeasurement).size(), 2u);  // the refused one is not
     }},
    {"smm-lock-halt.toml", RunOutcome::Halted, 1,
     [](const RunResult& run) {
       EXPECT_TRUE(Logged(run, "WindowRom returned: EFI_SUCCESS"));
       EXPECT_EQ(run.log.Entries().back().text, "the platform halted");
     }},
    {"faults.toml", RunOutcome::BootLimit, 3,
     [](const RunResult& run) { EXPECT_EQ(Variable(run, u"ProbeBooted"), nullptr); }},
    {"capsule-update.toml", RunOutcome::Completed, 2,
     [](const RunResult& run) {
       EXPECT_NE(run.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000"), nullptr);
       const std::optional<FlashContent> flash = run.state.devices->LoadFlash("bios");
       ASSERT_TRUE(flash.has_value());
       EXPECT_EQ(flash->version, 2u);
     }},
    {"ec-and-gpio.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       // No drive appears: the driver starts, and neither the EC nor a pad hears from it.
       EXPECT_TRUE(std::any_of(run.log.Entries().begin(), run.log.Entries().end(), [](const LogEntry& e) {
         return e.category == "image" && e.text.find("NvmeFeaturePolicyDriver") != std::string::npos;
       }));
       EXPECT_TRUE(run.log.Entries("ec").empty());
       EXPECT_TRUE(run.log.Entries("gpio").empty());
       EXPECT_TRUE(run.log.Entries("sideband").empty());
     }},
    // The board driver publishes the drive's root port, then the drive appears: switched on to
    // match Setup, the EC told mode 10, the pad of token 422 driven to 1 inside its output lock.
    {"nvme-policy.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       std::vector<std::string> policy;
       for (const LogEntry& e : run.log.Entries())
         if (e.category == "nvme" || e.category == "ec" || e.category == "gpio" || e.category == "sideband" ||
             (e.category == "pcd" && e.text.starts_with("set8 442")))
           policy.push_back(e.text);
       EXPECT_EQ(policy, (std::vector<std::string>{
                             "set8 442 = 0x9",
                             "ssd: Get Features 0xD8 (current): DW0 0x00000000",
                             "ssd: Set Features 0xD8 (save) value 0x00000001: DW0 0x00000001",
                             "command 0x0F written to port 0x66",
                             "data 0x0A written to port 0x62",
                             "message 0x13 (GPIO lock write) to port 0x69 offset 0x0084, data 0x00000000: success",
                             "pad 0x09030001 word 0 <- 0x44000201 (port 0x69 offset 0x0710), output level 1",
                             "message 0x13 (GPIO lock write) to port 0x69 offset 0x0084, data 0x00000002: success",
                         }));
     }},
    {"no-crypto-service.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       for (const LogEntry& entry : run.log.Entries(log_category::kProtocol))
         EXPECT_EQ(entry.text.find("CryptoServiceProtocolGuid"), std::string::npos) << entry.text;
       EXPECT_FALSE(run.log.Entries(log_category::kProtocol).empty());
     }},
    {"board-type1.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       // Identifier 4 on step-0 silicon with device 20 function 3: the record counts of the
       // four published variables, two board records, a card in the probed slot.
       for (const char* set : {"set64 441 = 0x6", "set64 419 = 0xA", "set64 412 = 0x2", "set64 413 = 0x1F",
                               "set32 406 = 0x2", "setbool 444 = 0x1"})
         EXPECT_EQ(Records(run, log_category::kPcd, set), 1) << set;
       EXPECT_EQ(Records(run, log_category::kPcd, "set8 457 = 0x11"), 0);  // board type 3's only
       // Setup persists with the facts: token 25 at 2281-2282, the board identifier at 2289-2290.
       const VariableValue* setup = run.state.variables.Find(SetupVariableGuid, u"Setup");
       ASSERT_NE(setup, nullptr);
       ASSERT_EQ(setup->data.size(), 2996u);
       EXPECT_EQ(setup->data[2281], 0x34);
       EXPECT_EQ(setup->data[2282], 0x12);
       EXPECT_EQ(setup->data[2289], 4);
     }},
    {"board-type2.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       for (const char* set : {"set64 441 = 0x8", "set64 413 = 0x28", "set64 419 = 0xB", "set32 406 = 0x3"})
         EXPECT_EQ(Records(run, log_category::kPcd, set), 1) << set;
       // Below UEFI 2.0 the ready-to-boot check is never registered, so it never runs.
       EXPECT_EQ(Records(run, log_category::kEvent, "signal group EFI_EVENT_GROUP_READY_TO_BOOT (0 members)"), 1);
       EXPECT_EQ(Records(run, log_category::kPcd, "setbool 453 = 0x1"), 0);
     }},
    {"board-type3.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       // asked once per board type, once more for the facts
       EXPECT_EQ(Records(run, log_category::kBoardInfo, "GetBoardType returns 3"), 4);
       EXPECT_EQ(Records(run, log_category::kPcd, "setbool 453 = 0x1"), 1);             // the ready-to-boot check
     }},
    {"devices.toml", RunOutcome::Completed, 1,
     [](const RunResult& run) {
       // The option ROM image and every boot option load and are reached, in the boot manager's order.
       std::vector<std::string> reached;
       for (const LogEntry& entry : run.log.Entries(log_category::kBootManager))
         for (const LogField& field : entry.fields)
           if (field.key == "outcome") reached.push_back(entry.text);
       EXPECT_EQ(reached,
                 (std::vector<std::string>{"GOP driver reached: EFI_UNSUPPORTED", "Boot0001 reached: EFI_UNSUPPORTED",
                                           "Boot0002 reached: EFI_UNSUPPORTED", "Boot0003 reached: EFI_UNSUPPORTED"}));
       // The run report documents the fields of its device records.
       std::ifstream in(DXE_SOURCE_DIR "/docs/report.md");
       const std::string report{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
       ASSERT_FALSE(run.log.Entries(log_category::kDevice).empty());
       for (const LogEntry& entry : run.log.Entries(log_category::kDevice))
         for (const LogField& field : entry.fields)
           EXPECT_NE(report.find("`" + field.key + "`"), std::string::npos) << field.key << " of " << entry.text;
     }},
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

}  // namespace
}  // namespace sim::test
