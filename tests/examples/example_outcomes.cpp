#include "sim/runtime/hex_text.h"
#include "tests/examples/example_outcomes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/capsule/flash_store.h"
#include "sim/core/boot_log.h"
#include "sim/machine/default_scenario.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"
#include "uefi/guids.h"

namespace example_test {
namespace {

using namespace sim;
using nlohmann::json;

// ---- Reading a run's state and log ----

const std::vector<UINT8>* Variable(const RunResult& run, std::u16string_view name) {
  const VariableValue* value = run.state.variables.Find(PROBE_VARIABLE_GUID, name);
  return value != nullptr ? &value->data : nullptr;
}

int Records(const RunResult& run, std::string_view category, std::string_view text) {
  return static_cast<int>(std::count_if(run.log.Entries().begin(), run.log.Entries().end(),
                                        [&](const LogEntry& e) { return e.category == category && e.text == text; }));
}

bool Logged(const RunResult& run, std::string_view text) {
  for (const LogEntry& e : run.log.Entries(log_category::kBootManager))
    if (e.text == text) return true;
  return false;
}

// ---- Reading a run's report ----

// A record's field, or null when the record has none of that name: indexing a const object by a
// missing key is undefined.
const json& Field(const json& record, const char* key) {
  static const json kNull;
  const auto fields = record.find("fields");
  if (fields == record.end()) return kNull;
  const auto field = fields->find(key);
  return field != fields->end() ? *field : kNull;
}

const json* Variable(const json& document, std::string_view name) {
  for (const json& v : document["variables"])
    if (v.value("name", "") == name) return &v;
  return nullptr;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build's folder of the default scenario (its text beside its signed images, keys and capsule).
const std::filesystem::path kDefaultScenarioDir = DXE_DEFAULT_SCENARIO_DIR;

// The lower-case hex of the digest the build put in dbx: the one entry of its one list.
std::string DbxDigest() {
  const std::string list = Slurp(kDefaultScenarioDir / "keys" / "dbx.esl");
  EXPECT_EQ(list.size(), 28u + 16u + 32u);
  if (list.size() < 44) return {};
  return HexBytes({reinterpret_cast<const UINT8*>(list.data()) + 44, list.size() - 44});
}

const ExampleOutcome kOutcomes[] = {
    // The default, as a file and built in. Boot 0: each image of its mix reached (the held-back ones
    // when loaded again) under Secure Boot: the signed add-on driver admitted by the db key, the old
    // add-on driver refused by its digest in dbx and the unsigned add-in card ROM refused, each
    // refusal an execution-table record; then the capsule on the ESP applied to the "bios" device,
    // reported, and the cold reset. Boot 1: the same verdicts, no capsule left, and the first boot
    // option's signed loader reached, which ends the boot services. In both, each image admitted
    // after the end of DXE is measured by its path, and the board of type 3 publishes its overrides
    // once PCI enumeration completes (the Setup records' count, 47) and writes SetupVolatileData and
    // Setup.
    {"default.toml", RunOutcome::Completed, 2, 0, "completed", "dxesim: run completed after 2 boots",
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
       EXPECT_EQ(
           Records(run, log_category::kMeasurement,
                   "measured the partition table of PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0): EFI_SUCCESS"),
           1);
     },
     [](const json& d) {
       const std::string dbxDigest = DbxDigest();
       for (size_t boot = 0; boot < 2; ++boot) {
         SCOPED_TRACE("boot " + std::to_string(boot));
         std::vector<std::string> reached, refused, measured, written, table;
         bool setupRecords = false, exited = false, trustedByDb = false;
         for (const json& r : d["boots"][boot]["records"]) {
           const json& f = r["fields"];
           if (r["category"] == "boot-manager" && f.value("outcome", "") == "reached")
             reached.push_back(f["image"].get<std::string>());
           if (r["category"] == "boot-manager" && f.value("outcome", "") == "refused")
             refused.push_back(f["image"].get<std::string>() + " " + f["status"].get<std::string>());
           if (r["category"] == "measurement" && f["entry"] == 0) {
             EXPECT_EQ(f["sha256"].get<std::string>().size(), 64u);
             const std::string path = f["path"];
             measured.push_back(path.substr(0, path.find("/HD(")));
           }
           if (r["category"] == "variable" && !f.contains("status"))
             written.push_back(f["name"].get<std::string>() + " " + std::to_string(f["size"].get<int>()));
           if (r["category"] == "execution-table") {
             table.push_back(f["actionName"].get<std::string>() + " " + f["path"].get<std::string>() + " " +
                             f["signatureType"].get<std::string>());
             if (f["signatureType"] == "C1C41626-504C-4092-ACA9-41F936934328")  // EFI_CERT_SHA256_GUID
               EXPECT_EQ(f["signatureData"], dbxDigest);
             else
               EXPECT_EQ(f["signatureData"].get<std::string>().size(), 128u);  // the SHA-512 digest
           }
           trustedByDb = trustedByDb || (r["category"] == "crypto" && f.value("code", 0) == 1 &&
                                         f.value("status", "") == "EFI_SUCCESS");
           setupRecords = setupRecords || (r["category"] == "pcd" && f["token"] == 441 && f["value"] == 47);
           exited = exited || r["text"] == "the boot services have ended: the boot is over";
         }
         std::vector<std::string> expectReached = {"on-board video ROM", "held-back image 0"};
         if (boot == 1) expectReached.push_back("Boot0001");
         EXPECT_EQ(reached, expectReached);
         EXPECT_EQ(refused, (std::vector<std::string>{"held-back image 1 EFI_ACCESS_DENIED",
                                                      "held-back image 2 EFI_ACCESS_DENIED"}));
         EXPECT_EQ(table, (std::vector<std::string>{
                              "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND "
                              "Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/FvFile(5C1E7A72-2F6B-4A3E-9D41-7B0C52E81212) "
                              "C1C41626-504C-4092-ACA9-41F936934328",
                              "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED "
                              "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Offset(0x0,0x3FF) "
                              "093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A"}));
         EXPECT_TRUE(trustedByDb);
         std::vector<std::string> expectMeasured = {
             "Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/FvFile(5C1E7A71-2F6B-4A3E-9D41-7B0C52E81211)"};
         if (boot == 1) expectMeasured.push_back("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
         EXPECT_EQ(measured, expectMeasured);
         // Boot 0 clears the file-delivery request and reports the update; boot 1, with no capsule
         // left, records only how many reports it may keep.
         EXPECT_EQ(written, boot == 0
                                ? (std::vector<std::string>{"SetupVolatileData 172", "Setup 2996", "OsIndications 8",
                                                            "Capsule0000 212", "CapsuleLast 22"})
                                : (std::vector<std::string>{"SetupVolatileData 172", "Setup 2996", "CapsuleMax 22"}));
         EXPECT_TRUE(setupRecords);
         EXPECT_EQ(exited, boot == 1);
       }
       EXPECT_EQ(d["boots"][0]["end"]["resetType"], "cold");
       // The update: version 1 to 2 in boot 0, version 2 from the start of boot 1.
       std::vector<std::string> fmp;
       for (size_t boot = 0; boot < 2; ++boot)
         for (const json& r : d["boots"][boot]["records"])
           if (r["category"] == "fmp" && Field(r, "operation") != "set-image")
             fmp.push_back(std::to_string(boot) + " " + Field(r, "operation").get<std::string>() + " " +
                           std::to_string(Field(r, "version").get<int>()));
       EXPECT_EQ(fmp, (std::vector<std::string>{"0 installed 1", "0 updated 2", "1 installed 2"}));
       ASSERT_NE(Variable(d, "Capsule0000"), nullptr);
       ASSERT_NE(Variable(d, "OsIndications"), nullptr);
       EXPECT_EQ((*Variable(d, "OsIndications"))["data"], "0000000000000000");  // the request taken
     }},
    {"client-board.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
     [](const RunResult& run) {
       ASSERT_FALSE(run.log.Entries().empty());
       EXPECT_EQ(run.log.Entries()[0].text, "boot 0 of client board");
     },
     [](const json& d) {
       EXPECT_EQ(d["machine"], "client board");
       ASSERT_NE(Variable(d, "PlatformLang"), nullptr);
       EXPECT_EQ((*Variable(d, "PlatformLang"))["data"], "656E2D555300");
     }},
    {"reset-once.toml", RunOutcome::Completed, 2, 0, "completed", "dxesim: run completed after 2 boots",
     [](const RunResult& run) {
       const auto* seen = Variable(run, u"ProbeSecondBoot");
       ASSERT_NE(seen, nullptr);
       EXPECT_EQ(*seen, (std::vector<UINT8>{1, 0}));  // the NV write survived the reset, the volatile one did not
     },
     [](const json& d) {
       EXPECT_EQ(d["boots"][0]["end"]["resetType"], "warm");
       // The non-volatile write survived the reset, the volatile one did not.
       ASSERT_NE(Variable(d, "ProbeSecondBoot"), nullptr);
       EXPECT_EQ((*Variable(d, "ProbeSecondBoot"))["data"], "0100");
     }},
    // Firmware runs as dispatched; the add-on driver and the cards' ROMs run after the SMM lock,
    // measured, except the one the platform check refuses.
    {"image-security.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
     [](const RunResult& run) {
       EXPECT_TRUE(Logged(run, "dispatch done: 4 driver(s) started, 1 failed"));
       EXPECT_TRUE(Logged(run, "CardRom held back: EFI_ACCESS_DENIED"));
       EXPECT_TRUE(Logged(run, "held-back image 1 returned: EFI_SUCCESS"));
       EXPECT_TRUE(Logged(run, "held-back image 2 refused: EFI_SECURITY_VIOLATION"));
       EXPECT_TRUE(Logged(run, "3 held-back image(s) listed"));
       EXPECT_EQ(run.log.Entries(log_category::kMeasurement).size(), 2u);  // the refused one is not
     },
     [](const json& d) {
       // Measured once admitted: the add-on driver and the card's ROM; the refused ROM is not.
       std::vector<std::string> measured;
       for (const json& r : d["boots"][0]["records"])
         if (r["category"] == "measurement") {
           EXPECT_EQ(Field(r, "entry"), 0);
           EXPECT_EQ(r["fields"]["sha256"].get<std::string>().size(), 64u);
           measured.push_back(Field(r, "path"));
         }
       EXPECT_EQ(measured, (std::vector<std::string>{
                               "Fv(5C1E7A70-2F6B-4A3E-9D41-7B0C52E81210)/FvFile(5C1E7A71-2F6B-4A3E-9D41-7B0C52E81211)",
                               "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)"}));
     }},
    {"smm-lock-halt.toml", RunOutcome::Halted, 1, 3, "halted", "dxesim: the platform halted in boot 0",
     [](const RunResult& run) {
       EXPECT_TRUE(Logged(run, "WindowRom returned: EFI_SUCCESS"));
       EXPECT_EQ(run.log.Entries().back().text, "the platform halted");
     },
     [](const json& d) { EXPECT_EQ(d["boots"][0]["end"]["kind"], "halted"); }},
    {"faults.toml", RunOutcome::BootLimit, 3, 4, "boot-limit", "dxesim: boot limit reached: every one of 3 boots reset",
     [](const RunResult& run) { EXPECT_EQ(Variable(run, u"ProbeBooted"), nullptr); },
     [](const json& d) { EXPECT_EQ(Variable(d, "ProbeBooted"), nullptr); }},
    {"capsule-update.toml", RunOutcome::Completed, 2, 0, "completed", "dxesim: run completed after 2 boots",
     [](const RunResult& run) {
       EXPECT_NE(run.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000"), nullptr);
       const std::optional<FlashContent> flash = run.state.devices->LoadFlash("bios");
       ASSERT_TRUE(flash.has_value());
       EXPECT_EQ(flash->version, 2u);
     },
     [](const json& d) {
       EXPECT_EQ(d["boots"][0]["end"]["resetType"], "cold");
       EXPECT_NE(Variable(d, "Capsule0000"), nullptr);
     }},
    {"ec-and-gpio.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
     [](const RunResult& run) {
       // No drive appears: the driver starts, and neither the EC nor a pad hears from it.
       EXPECT_TRUE(std::any_of(run.log.Entries().begin(), run.log.Entries().end(), [](const LogEntry& e) {
         return e.category == "image" && e.text.find("NvmeFeaturePolicyDriver") != std::string::npos;
       }));
       EXPECT_TRUE(run.log.Entries("ec").empty());
       EXPECT_TRUE(run.log.Entries("gpio").empty());
       EXPECT_TRUE(run.log.Entries("sideband").empty());
     },
     [](const json& d) {
       EXPECT_EQ(d["machine"], "ec and gpio board");
       // No drive appears: nothing reaches the EC, the pads or the sideband fabric.
       for (const json& r : d["boots"][0]["records"])
         EXPECT_TRUE(r["category"] != "ec" && r["category"] != "gpio" && r["category"] != "sideband") << r;
     }},
    // The board driver publishes the drive's root port, then the drive appears: switched on to
    // match Setup, the EC told mode 10, the pad of token 422 driven to 1 inside its output lock.
    {"nvme-policy.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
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
     },
     [](const json& d) {
       // The root port published before the drive appears; then the drive's commands (Get
       // Features, Set Features of state 1), the EC's command and mode byte, the pad driven to 1.
       bool published = false;
       std::vector<int> opcodes, ecBytes;
       std::vector<UINT64> padLevels;
       for (const json& r : d["boots"][0]["records"]) {
         const json& f = r["fields"];
         if (r["category"] == "pcd" && f["operation"] == "set8" && f["token"] == 442 && f["value"] == 9)
           published = true;
         if (r["category"] == "nvme") {
           EXPECT_TRUE(published) << r;
           EXPECT_EQ(f["controller"], "ssd");
           EXPECT_EQ(f["status"], "EFI_SUCCESS");
           opcodes.push_back(f["opcode"].get<int>());
           if (f["opcode"] == 9) EXPECT_EQ(f["cdw11"], 1);
         }
         if (r["category"] == "ec") ecBytes.push_back(f["value"].get<int>());
         if (r["category"] == "gpio" && f["pad"] == 0x09030001) padLevels.push_back(f["level"].get<UINT64>());
       }
       EXPECT_EQ(opcodes, (std::vector<int>{0x0A, 0x09}));
       EXPECT_EQ(ecBytes, (std::vector<int>{0x0F, 10}));
       EXPECT_EQ(padLevels, (std::vector<UINT64>{1}));
     }},
    {"no-crypto-service.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
     [](const RunResult& run) {
       for (const LogEntry& entry : run.log.Entries(log_category::kProtocol))
         EXPECT_EQ(entry.text.find("CryptoServiceProtocolGuid"), std::string::npos) << entry.text;
       EXPECT_FALSE(run.log.Entries(log_category::kProtocol).empty());
     },
     [](const json& d) {
       for (const json& r : d["boots"][0]["records"])
         EXPECT_EQ(r["text"].get<std::string>().find("CryptoServiceProtocolGuid"), std::string::npos) << r["text"];
     }},
    {"board-type1.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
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
     },
     [](const json& d) {
       // The integer tokens the driver set: the record counts of Setup, SaSetup, CpuSetup and
       // PchSetup, two board records, a card in the probed slot, one NVMe root port.
       json set = json::object();
       for (const json& r : d["boots"][0]["records"])
         if (const json f = r.value("fields", json::object());
             r["category"] == "pcd" && f.value("operation", std::string()).starts_with("set") && !f.contains("pointee"))
           set[std::to_string(f["token"].get<int>())] = f["value"];
       EXPECT_EQ(set, json::parse(R"({"441": 6, "419": 10, "412": 2, "413": 31, "406": 2, "444": 1, "442": 9,
                                       "402": 0})"));
       ASSERT_NE(Variable(d, "Setup"), nullptr);  // non-volatile, written with the facts
     }},
    {"board-type2.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
     [](const RunResult& run) {
       for (const char* set : {"set64 441 = 0x8", "set64 413 = 0x28", "set64 419 = 0xB", "set32 406 = 0x3"})
         EXPECT_EQ(Records(run, log_category::kPcd, set), 1) << set;
       // Below UEFI 2.0 the ready-to-boot check is never registered, so it never runs.
       EXPECT_EQ(Records(run, log_category::kEvent, "signal group EFI_EVENT_GROUP_READY_TO_BOOT (0 members)"), 1);
       EXPECT_EQ(Records(run, log_category::kPcd, "setbool 453 = 0x1"), 0);
     },
     [](const json& d) {
       // Setup, PchSetup and SaSetup in the merged list's order, three board records; below
       // UEFI 2.0 no ready-to-boot event, so no token 453.
       json set = json::object();
       bool noReadyToBootMember = false;
       for (const json& r : d["boots"][0]["records"]) {
         if (const json f = r.value("fields", json::object());
             r["category"] == "pcd" && f.value("operation", std::string()).starts_with("set") && !f.contains("pointee"))
           set[std::to_string(f["token"].get<int>())] = f["value"];
         noReadyToBootMember =
             noReadyToBootMember || r["text"] == "signal group EFI_EVENT_GROUP_READY_TO_BOOT (0 members)";
       }
       EXPECT_EQ(set, json::parse(R"({"441": 8, "413": 40, "419": 11, "406": 3, "444": 0, "442": 9, "402": 0})"));
       EXPECT_TRUE(noReadyToBootMember);
     }},
    {"board-type3.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
     [](const RunResult& run) {
       // asked once per board type, once more for the facts
       EXPECT_EQ(Records(run, log_category::kBoardInfo, "GetBoardType returns 3"), 4);
       EXPECT_EQ(Records(run, log_category::kPcd, "setbool 453 = 0x1"), 1);  // the ready-to-boot check
     },
     [](const json& d) {
       size_t queries = 0, flags = 0;
       for (const json& r : d["boots"][0]["records"]) {
         if (r["category"] == "board-info" && Field(r, "boardType") == 3) ++queries;
         if (r["category"] == "pcd" && Field(r, "operation") == "setbool" && Field(r, "token") == 453 &&
             Field(r, "value") == 1)
           ++flags;
       }
       EXPECT_EQ(queries, 4u);  // once per board type the driver asks about, once more for the facts
       EXPECT_EQ(flags, 1u);    // the ready-to-boot check
     }},
    {"devices.toml", RunOutcome::Completed, 1, 0, "completed", "dxesim: run completed after 1 boot",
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
     },
     [](const json& d) {
       // The option ROM image, then every boot option of BootOrder in order, each reached.
       std::vector<std::string> reached;
       for (const json& r : d["boots"][0]["records"])
         if (r["category"] == "boot-manager" && r["fields"].value("outcome", "") == "reached")
           reached.push_back(Field(r, "image").get<std::string>());
       EXPECT_EQ(reached, (std::vector<std::string>{"GOP driver", "Boot0001", "Boot0002", "Boot0003"}));
       ASSERT_NE(Variable(d, "BootOrder"), nullptr);
       EXPECT_EQ((*Variable(d, "BootOrder"))["data"], "010002000300");
     }},
};

}  // namespace

std::span<const ExampleOutcome> ExampleOutcomes() { return kOutcomes; }

std::vector<std::filesystem::path> ExampleFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(DXE_SOURCE_DIR "/examples"))
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

const ExampleOutcome* FindExampleOutcome(std::string_view file) {
  for (const ExampleOutcome& row : kOutcomes)
    if (row.file == file) return &row;
  return nullptr;
}

}  // namespace example_test
