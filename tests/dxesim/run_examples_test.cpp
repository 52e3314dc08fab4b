// Every scenario of examples/ through the dxesim program, as a user runs it, once as the log and
// once as JSON: both end as the example describes, and the JSON holds what the log holds, the
// same records in the same order.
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

namespace {

using dxesim_test::Outcome;
using dxesim_test::RunDxesim;
using nlohmann::json;

// A record's field, or null when the record has none of that name: indexing a const object by a
// missing key is undefined.
const json& Field(const json& record, const char* key) {
  static const json kNull;
  const auto fields = record.find("fields");
  if (fields == record.end()) return kNull;
  const auto field = fields->find(key);
  return field != fields->end() ? *field : kNull;
}

const std::filesystem::path kExamples = DXE_SOURCE_DIR "/examples";

struct Expected {
  int status;
  std::string outcome;
  size_t boots;
  std::string closing;                              // the log's last line
  std::function<void(const json& document)> check;  // what else the example promises
};

const json* Variable(const json& document, std::string_view name) {
  for (const json& v : document["variables"])
    if (v.value("name", "") == name) return &v;
  return nullptr;
}

// The build's folder of the default scenario (its text beside its signed images, keys and capsule).
const std::filesystem::path kDefaultScenarioDir = DXE_DEFAULT_SCENARIO_DIR;

// The lower-case hex of the digest the build put in dbx: the one entry of its one list.
std::string DbxDigest() {
  const std::string list = dxesim_test::Slurp(kDefaultScenarioDir / "keys" / "dbx.esl");
  EXPECT_EQ(list.size(), 28u + 16u + 32u);
  std::string hex;
  for (size_t i = 44; i < list.size(); ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[static_cast<UINT8>(list[i]) >> 4];
    hex += kHex[static_cast<UINT8>(list[i]) & 15];
  }
  return hex;
}

// The default, as a file and built in. Boot 0: each image of its mix reached (the held-back ones
// when loaded again) under Secure Boot: the signed add-on driver admitted by the db key, the old
// add-on driver refused by its digest in dbx and the unsigned add-in card ROM refused, each
// refusal an execution-table record; then the capsule on the ESP applied to the "bios" device,
// reported, and the cold reset. Boot 1: the same verdicts, no capsule left, and the first boot
// option's signed loader reached, which ends the boot services. In both, each image admitted
// after the end of DXE is measured by its path, and the board of type 3 publishes its overrides
// once PCI enumeration completes (the Setup records' count, 47) and writes SetupVolatileData and
// Setup.
const Expected kDefault{
    0, "completed", 2, "dxesim: run completed after 2 boots", [](const json& d) {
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
        EXPECT_EQ(written, boot == 0 ? (std::vector<std::string>{"SetupVolatileData 172", "Setup 2996",
                                                                  "OsIndications 8", "Capsule0000 212",
                                                                  "CapsuleLast 22"})
                                     : (std::vector<std::string>{"SetupVolatileData 172", "Setup 2996",
                                                                  "CapsuleMax 22"}));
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
    }};

const std::pair<std::string_view, Expected> kExamplesExpected[] = {
    {"default.toml", kDefault},
    {"client-board.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
      [](const json& d) {
        EXPECT_EQ(d["machine"], "client board");
        ASSERT_NE(Variable(d, "PlatformLang"), nullptr);
        EXPECT_EQ((*Variable(d, "PlatformLang"))["data"], "656E2D555300");
      }}},
    {"reset-once.toml",
     {0, "completed", 2, "dxesim: run completed after 2 boots",
      [](const json& d) {
        EXPECT_EQ(d["boots"][0]["end"]["resetType"], "warm");
        // The non-volatile write survived the reset, the volatile one did not.
        ASSERT_NE(Variable(d, "ProbeSecondBoot"), nullptr);
        EXPECT_EQ((*Variable(d, "ProbeSecondBoot"))["data"], "0100");
      }}},
    {"image-security.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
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
      }}},
    {"smm-lock-halt.toml",
     {3, "halted", 1, "dxesim: the platform halted in boot 0",
      [](const json& d) { EXPECT_EQ(d["boots"][0]["end"]["kind"], "halted"); }}},
    {"faults.toml",
     {4, "boot-limit", 3, "dxesim: boot limit reached: every one of 3 boots reset",
      [](const json& d) { EXPECT_EQ(Variable(d, "ProbeBooted"), nullptr); }}},
    {"capsule-update.toml",
     {0, "completed", 2, "dxesim: run completed after 2 boots",
      [](const json& d) {
        EXPECT_EQ(d["boots"][0]["end"]["resetType"], "cold");
        EXPECT_NE(Variable(d, "Capsule0000"), nullptr);
      }}},
    {"ec-and-gpio.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
      [](const json& d) {
        EXPECT_EQ(d["machine"], "ec and gpio board");
        // No drive appears: nothing reaches the EC, the pads or the sideband fabric.
        for (const json& r : d["boots"][0]["records"])
          EXPECT_TRUE(r["category"] != "ec" && r["category"] != "gpio" && r["category"] != "sideband") << r;
      }}},
    {"nvme-policy.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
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
      }}},
    {"no-crypto-service.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
      [](const json& d) {
        for (const json& r : d["boots"][0]["records"])
          EXPECT_EQ(r["text"].get<std::string>().find("CryptoServiceProtocolGuid"), std::string::npos) << r["text"];
      }}},
    {"board-type1.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
      [](const json& d) {
        // The integer tokens the driver set: the record counts of Setup, SaSetup, CpuSetup and
        // PchSetup, two board records, a card in the probed slot, one NVMe root port.
        json set = json::object();
        for (const json& r : d["boots"][0]["records"])
          if (const json f = r.value("fields", json::object());
              r["category"] == "pcd" && f.value("operation", std::string()).starts_with("set") &&
              !f.contains("pointee"))
            set[std::to_string(f["token"].get<int>())] = f["value"];
        EXPECT_EQ(set, json::parse(R"({"441": 6, "419": 10, "412": 2, "413": 31, "406": 2, "444": 1, "442": 9,
                                       "402": 0})"));
        ASSERT_NE(Variable(d, "Setup"), nullptr);  // non-volatile, written with the facts
      }}},
    {"board-type2.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
      [](const json& d) {
        // Setup, PchSetup and SaSetup in the merged list's order, three board records; below
        // UEFI 2.0 no ready-to-boot event, so no token 453.
        json set = json::object();
        bool noReadyToBootMember = false;
        for (const json& r : d["boots"][0]["records"]) {
          if (const json f = r.value("fields", json::object());
              r["category"] == "pcd" && f.value("operation", std::string()).starts_with("set") &&
              !f.contains("pointee"))
            set[std::to_string(f["token"].get<int>())] = f["value"];
          noReadyToBootMember =
              noReadyToBootMember || r["text"] == "signal group EFI_EVENT_GROUP_READY_TO_BOOT (0 members)";
        }
        EXPECT_EQ(set, json::parse(R"({"441": 8, "413": 40, "419": 11, "406": 3, "444": 0, "442": 9, "402": 0})"));
        EXPECT_TRUE(noReadyToBootMember);
      }}},
    {"board-type3.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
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
      }}},
    {"devices.toml",
     {0, "completed", 1, "dxesim: run completed after 1 boot",
      [](const json& d) {
        // The option ROM image, then every boot option of BootOrder in order, each reached.
        std::vector<std::string> reached;
        for (const json& r : d["boots"][0]["records"])
          if (r["category"] == "boot-manager" && r["fields"].value("outcome", "") == "reached")
            reached.push_back(Field(r, "image").get<std::string>());
        EXPECT_EQ(reached, (std::vector<std::string>{"GOP driver", "Boot0001", "Boot0002", "Boot0003"}));
        ASSERT_NE(Variable(d, "BootOrder"), nullptr);
        EXPECT_EQ((*Variable(d, "BootOrder"))["data"], "010002000300");
      }}},
};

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

void RunsAsTextAndAsJson(std::vector<std::string> args, const Expected& expected) {
  const Outcome text = RunDxesim(args);
  args.push_back("--json");
  const Outcome report = RunDxesim(args);
  EXPECT_EQ(text.status, expected.status) << text.err;
  EXPECT_EQ(report.status, expected.status) << report.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(report.err, "");

  const json d = json::parse(report.out, nullptr, false);
  ASSERT_TRUE(d.is_object()) << report.out;
  EXPECT_EQ(d["format"], "dxesim-run");
  EXPECT_EQ(d["version"], 1);
  EXPECT_EQ(d["outcome"], expected.outcome);
  EXPECT_EQ(d["exitStatus"], expected.status);
  ASSERT_EQ(d["boots"].size(), expected.boots);
  for (size_t i = 0; i + 1 < expected.boots; ++i) EXPECT_EQ(d["boots"][i]["end"]["kind"], "reset") << i;
  EXPECT_EQ(text.out, LogOf(d) + expected.closing + "\n");
  if (expected.check) expected.check(d);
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
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples))
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto expected = std::find_if(std::begin(kExamplesExpected), std::end(kExamplesExpected),
                                       [&](const auto& row) { return row.first == file.filename().string(); });
    ASSERT_NE(expected, std::end(kExamplesExpected)) << "add the example's outcome to kExamplesExpected";
    // The default names files only the build makes: it runs as a file from the build's folder.
    const std::filesystem::path run = file.filename() == "default.toml" ? kDefaultScenarioDir / "default.toml" : file;
    if (BuildHasEveryDriver(file)) {
      RunsAsTextAndAsJson({"run", run.string()}, expected->second);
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
TEST(RunExamples, TheEmbeddedDefaultRunsAsTextAndAsJson) { RunsAsTextAndAsJson({"run"}, kDefault); }

}  // namespace
