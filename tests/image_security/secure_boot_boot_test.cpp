// Whole boots with Secure Boot on, through the boot manager and the real crypto service: the
// driver's image in a trusted volume, a boot option whose loader on a fixed disk is the probe
// image, signed at test time by the signing lab's key (sbsign) or not. Each case boots once and
// shows what the loader got (the boot manager's record, whether the probe ran), the verdict the
// log gives and the records the Image Execution Information Table gained.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/devices/boot_option_builder.h"
#include "sim/runtime/utf16.h"
#include "sim/services/config_tables.h"
#include "sim/services/image_execution_table.h"
#include "tests/image_security/driver_boot_fixture.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "tests/sim/crypto/signing_lab.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"
#include "uefi/runtime_services.h"
#include "uefi/signature_list.h"

namespace image_security_test {
namespace {

using sim::BootPhase;
using sim::test::SigningLab;

constexpr EFI_GUID kDxeVolume = {0x3F000001, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kDriverFile = {0x3F000010, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, 0x10}};

// What the databases hold, by the lab's names.
enum class Db { LabRoot, OtherRoot };
enum class Dbx { None, LoaderDigest, Unreadable };  // Unreadable: every read of dbx fails

struct SecureBootCase {
  const char* what;
  const char* loader;  // the lab's signed image ("sbsign"), or "unsigned" for the probe as built
  Db db;
  Dbx dbx;
  bool auditMode;
  const char* bootRecord;  // the boot manager's record of Boot0001
  bool started;
  // The records the table gains: each action with the type of its signature list and, for a
  // certificate, the lab's name of it.
  struct Record {
    UINT32 action;
    EFI_GUID type;
    const char* certificate = nullptr;
  };
  std::vector<Record> records;
};

constexpr UINT32 kFailed = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, kPassed = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED,
                 kFound = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND, kInitialized = EFI_IMAGE_EXECUTION_INITIALIZED;

const SecureBootCase kCases[] = {
    {"a loader signed by a db key boots", "sbsign", Db::LabRoot, Dbx::None, false, "Boot0001 returned: EFI_SUCCESS",
     true, {}},
    {"an unsigned loader is refused with its SHA-512 digest recorded", "unsigned", Db::LabRoot, Dbx::None, false,
     "Boot0001 refused: EFI_ACCESS_DENIED", false, {{kFailed, EFI_CERT_SHA512_GUID}}},
    {"a loader signed by a key that db does not hold is refused", "sbsign", Db::OtherRoot, Dbx::None, false,
     "Boot0001 refused: EFI_ACCESS_DENIED", false, {{kFailed, EFI_CERT_SHA512_GUID}}},
    {"a signed loader whose digest dbx revokes is refused with that digest recorded", "sbsign", Db::LabRoot,
     Dbx::LoaderDigest, false, "Boot0001 refused: EFI_ACCESS_DENIED", false, {{kFound, EFI_CERT_SHA256_GUID}}},
    // A dbx the machine cannot read forbids: the signature's digest is recorded as a forbidden find.
    {"a signed loader is refused when dbx cannot be read", "sbsign", Db::LabRoot, Dbx::Unreadable, false,
     "Boot0001 refused: EFI_ACCESS_DENIED", false, {{kFound, EFI_CERT_SHA256_GUID}}},
    // Audit mode admits all and records each digest of the loop (the final record would repeat the
    // SHA-512 one and is left out as a duplicate).
    {"audit mode admits an unsigned loader and records each digest", "unsigned", Db::LabRoot, Dbx::None, true,
     "Boot0001 returned: EFI_SUCCESS", true,
     {{kFailed | kInitialized, EFI_CERT_SHA256_GUID},
      {kFailed | kInitialized, EFI_CERT_SHA384_GUID},
      {kFailed | kInitialized, EFI_CERT_SHA512_GUID}}},
    // Signed and trusted: the signer's chain as the signature carries it (passed; it carries no
    // other certificate), then each digest, none of them in db or dbx.
    {"audit mode records a trusted signature's chain and each digest", "sbsign", Db::LabRoot, Dbx::None, true,
     "Boot0001 returned: EFI_SUCCESS", true,
     {{kPassed | kInitialized, EFI_CERT_X509_GUID, "signer"},
      {kPassed | kInitialized, EFI_CERT_X509_GUID, "intermediate"},
      {kFailed | kInitialized, EFI_CERT_SHA256_GUID},
      {kFailed | kInitialized, EFI_CERT_SHA384_GUID},
      {kFailed | kInitialized, EFI_CERT_SHA512_GUID}}},
};

void AddDatabase(sim::Machine& Machine, std::u16string Name, const Bytes& Data) {
  sim::AddNvVariable(Machine, std::move(Name), EFI_IMAGE_SECURITY_DATABASE_GUID, Data).attributes |=
      EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
}

// The driver in a trusted volume, Secure Boot on (or audit mode), db and dbx, and a fixed disk
// whose loader one boot option names.
sim::Machine SecureBootMachine(const SigningLab& Lab, const SecureBootCase& Case, ImageBuild Build) {
  sim::Machine machine;
  machine.name = "secure boot machine";
  sim::test::RunImagesOf(machine, Build);
  std::erase(machine.bootPhases, BootPhase::ExitBootServices);
  sim::AddDriver(sim::AddFirmwareVolume(machine, kDxeVolume, "DXE volume"), kDriverFile, "ImageSecurityDriver",
                 DriverImage(Build));
  sim::FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kDxeVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});

  machine.variables.secureBoot = Case.auditMode ? 0 : 1;
  machine.variables.setupMode = 0;
  machine.variables.auditMode = Case.auditMode ? 1 : 0;
  AddDatabase(machine, u"db",
              SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate(Case.db == Db::LabRoot ? "root" : "other")}));
  if (Case.dbx == Dbx::LoaderDigest)
    AddDatabase(machine, u"dbx", SignatureList(EFI_CERT_SHA256_GUID, {Lab.Digest("sha256")}));
  if (Case.dbx == Dbx::Unreadable)
    machine.variables.faults.push_back({u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_DEVICE_ERROR});

  sim::DiskSpec disk;
  disk.name = "ssd";
  sim::PartitionSpec esp;
  sim::DiskFileSpec loader;
  loader.path = "\\EFI\\BOOT\\BOOTX64.EFI";
  loader.bytes =
      std::string_view(Case.loader) == "unsigned" ? ProbeImage() : Lab.Bytes(std::string(Case.loader) + ".efi");
  loader.displayName = "SsdLoader";
  esp.files.push_back(loader);
  disk.partitions.push_back(std::move(esp));
  machine.disks.push_back(std::move(disk));
  sim::AddBootOption(machine,
                     {1, LOAD_OPTION_ACTIVE, "fixed disk", sim::DiskFileBootTarget{"ssd", 1, loader.path}, {}});
  const UINT16 order[] = {1};
  sim::SetBootOrder(machine, order);
  return machine;
}

// The table the boot published, read within its pool block.
std::vector<sim::ImageExecutionRecord> PublishedTable(DriverBoot& Boot) {
  const void* table = Boot.Parts().configTables->Find(EFI_IMAGE_SECURITY_DATABASE_GUID);
  if (table == nullptr) return {};
  const sim::Allocation* block = Boot.Pool().FindContaining(table);
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return {};
  const auto* begin = static_cast<const UINT8*>(table);
  return sim::ReadImageExecutionTable({begin, static_cast<const UINT8*>(block->address) + block->size});
}

class SecureBootBoot : public sim::test::EachBuild {};

TEST_P(SecureBootBoot, EachLoaderGetsTheVerdictItsSignatureAndTheDatabasesGive) {
  const SigningLab* lab = SigningLab::Get();
  if (lab == nullptr) GTEST_SKIP() << SigningLab::Problem();
  for (const SecureBootCase& c : kCases) {
    SCOPED_TRACE(c.what);
    DriverBoot boot(SecureBootMachine(*lab, c, Build()));
    EXPECT_FALSE(boot.Halts({BootPhase::DispatchDrivers, BootPhase::VerificationReady, BootPhase::ConnectDevices,
                             BootPhase::EndOfDxe, BootPhase::SmmReadyToLock, BootPhase::LoadDeferredImages,
                             BootPhase::ReadyToBoot, BootPhase::BootOptions}));
    EXPECT_TRUE(boot.Logged(c.bootRecord));
    EXPECT_EQ(boot.ProbeStarted("SsdLoader"), c.started);
    // A refusal reaches the loader as the policy's status, and the log says so.
    EXPECT_EQ(boot.Logged("LoadImage of SsdLoader refused by the security policy: EFI_ACCESS_DENIED",
                          sim::log_category::kImage),
              !c.started);

    const std::vector<sim::ImageExecutionRecord> table = PublishedTable(boot);
    ASSERT_EQ(table.size(), c.records.size());
    const std::string loaderPath = "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,";
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(i);
      const SecureBootCase::Record& expected = c.records[i];
      EXPECT_EQ(table[i].action, expected.action);
      ASSERT_TRUE(table[i].signatureType.has_value());
      EXPECT_TRUE(GuidEquals(*table[i].signatureType, expected.type));
      if (expected.certificate != nullptr) EXPECT_EQ(table[i].signatureData, lab->Certificate(expected.certificate));
      EXPECT_TRUE(sim::Utf16ToDisplay(table[i].name).starts_with(loaderPath)) << sim::Utf16ToDisplay(table[i].name);
      // A digest record holds the loader's digest, as osslsigncode computed it.
      if (GuidEquals(expected.type, EFI_CERT_SHA256_GUID)) EXPECT_EQ(table[i].signatureData, lab->Digest("sha256"));
      if (GuidEquals(expected.type, EFI_CERT_SHA512_GUID)) EXPECT_EQ(table[i].signatureData, lab->Digest("sha512"));
    }
    // Each record is in the log as well, in order.
    const auto logged = boot.Log().Entries(sim::log_category::kExecutionTable);
    ASSERT_EQ(logged.size(), table.size());
    for (size_t i = 0; i < logged.size(); ++i)
      EXPECT_TRUE(logged[i].text.starts_with("record " + std::to_string(i + 1) + ": " +
                                             sim::ImageExecutionActionName(table[i].action) + " for " + loaderPath))
          << logged[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, SecureBootBoot, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);

}  // namespace
}  // namespace image_security_test
