// A capsule's embedded driver under Secure Boot, in runs of both real drivers boot after boot:
// the image security driver and the capsule driver in a trusted volume, Secure Boot on with the
// signing lab's root in db, and a capsule HOB whose embedded FMP driver is signed at test time
// by the lab's signer (sbsign) or left unsigned. Loaded from the capsule's bytes, without a path,
// the driver is verified like any image from outside the firmware: signed, it loads and its FMP
// instance takes the payload; unsigned, it is refused and the payload is reported EFI_NOT_FOUND.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/core/boot_runner.h"
#include "sim/devices/boot_option_builder.h"
#include "sim/machine/machine.h"
#include "tests/capsule_update/capsule_builder.h"
#include "tests/capsule_update/fmp_test_driver/fmp_test_driver.h"
#include "tests/sim/crypto/signing_lab.h"
#include "tests/temp_dir.h"
#include "uefi/guids.h"
#include "uefi/runtime_services.h"
#include "uefi/signature_list.h"

namespace {

using capsule_test::Bytes;
using sim::test::SigningLab;

constexpr EFI_GUID kVolume = {0x6A11C0DE, 0x3333, 0x4A33, {0x93, 0x33, 0, 0, 0, 0, 0, 0x03}};
constexpr EFI_GUID kSecurityFile = {0x6A11C0DE, 0x4444, 0x4A44, {0x94, 0x44, 0, 0, 0, 0, 0, 0x04}};
constexpr EFI_GUID kCapsuleFile = {0x6A11C0DE, 0x5555, 0x4A55, {0x95, 0x55, 0, 0, 0, 0, 0, 0x05}};
constexpr EFI_GUID kOwner = {0x6A11C0DE, 0x6666, 0x4A66, {0x96, 0x66, 0, 0, 0, 0, 0, 0x06}};
const Bytes kPayloadImage = {0xE0, 0xE1, 0xE2, 0xE3};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The embedded FMP driver signed by the lab's signer, as sbsign signs it; empty when sbsign fails.
Bytes SignedFmpDriver(const SigningLab& lab) {
  const dxe_test::TempDir dir("fmp-sign");
  const std::filesystem::path out = dir / "signed.efi";
  const std::string command = "sbsign --key '" + lab.Path("signer.key").string() + "' --cert '" +
                              lab.Path("signer.pem").string() + "' --addcert '" +
                              lab.Path("intermediate.pem").string() + "' --output '" + out.string() +
                              "' '" FMP_TEST_DRIVER_EFI "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? ReadFile(out) : Bytes{};
}

Bytes X509List(const Bytes& certificate) {
  Bytes list(28);
  std::memcpy(list.data(), &EFI_CERT_X509_GUID, 16);
  const UINT32 signatureSize = static_cast<UINT32>(16 + certificate.size()), listSize = 28 + signatureSize;
  std::memcpy(list.data() + 16, &listSize, 4);
  std::memcpy(list.data() + 24, &signatureSize, 4);
  list.insert(list.end(), reinterpret_cast<const UINT8*>(&kOwner), reinterpret_cast<const UINT8*>(&kOwner) + 16);
  list.insert(list.end(), certificate.begin(), certificate.end());
  return list;
}

// Both drivers in a trusted volume, Secure Boot on, an ESP for the capsule's backup, and a
// capsule HOB whose one payload is for the embedded driver's image type.
sim::Machine SecureCapsuleMachine(const SigningLab& lab, Bytes embeddedDriver) {
  sim::Machine machine;
  machine.name = "secure capsule machine";
  machine.bootLimit = 4;
  sim::FirmwareVolumeSpec& volume = sim::AddFirmwareVolume(machine, kVolume, "DXE volume");
  sim::AddDriver(volume, kSecurityFile, "ImageSecurityDriver", ReadFile(IMAGE_SECURITY_DRIVER_EFI));
  sim::AddDriver(volume, kCapsuleFile, "CapsuleUpdateDriver", ReadFile(CAPSULE_DRIVER_EFI));
  sim::FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});

  machine.variables.secureBoot = 1;
  machine.variables.setupMode = 0;
  sim::AddNvVariable(machine, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, X509List(lab.Certificate("root"))).attributes |=
      EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

  sim::DiskSpec disk;
  disk.name = "ssd";
  sim::PartitionSpec esp;
  esp.writable = true;
  disk.partitions.push_back(esp);
  machine.disks.push_back(disk);
  sim::AddBootOption(
      machine, {1, LOAD_OPTION_ACTIVE, "ESP", sim::DiskFileBootTarget{"ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true}, {}});
  const UINT16 order[] = {1};
  sim::SetBootOrder(machine, order);

  capsule_test::FmpCapsuleSpec capsule;
  capsule.drivers = {std::move(embeddedDriver)};
  capsule.payloads = {capsule_test::PayloadSpec{.typeId = kEmbeddedFmpTypeId, .image = kPayloadImage}};
  machine.hobs.push_back({sim::CapsuleHobSpec{capsule_test::FmpCapsule(capsule)}});
  return machine;
}

// The status Capsule0000 reports (at offset 40 of the report).
EFI_STATUS ReportedStatus(const sim::RunResult& result) {
  const sim::VariableValue* report = result.state.variables.Find(EFI_CAPSULE_REPORT_GUID, u"Capsule0000");
  EXPECT_NE(report, nullptr);
  if (report == nullptr || report->data.size() < 48) return EFI_NOT_READY;
  EFI_STATUS status;
  std::memcpy(&status, report->data.data() + 40, sizeof status);
  return status;
}

bool Logged(const sim::RunResult& result, std::string_view category, std::string_view start) {
  for (const sim::LogEntry& e : result.log.Entries(category))
    if (e.boot == 0 && e.text.starts_with(start)) return true;
  return false;
}

TEST(EmbeddedDriverSecureBoot, ASignedEmbeddedDriverLoadsAndItsInstanceTakesThePayload) {
  const SigningLab* lab = SigningLab::Get();
  if (lab == nullptr) GTEST_SKIP() << SigningLab::Problem();
  const Bytes driver = SignedFmpDriver(*lab);
  ASSERT_FALSE(driver.empty()) << "sbsign could not sign " FMP_TEST_DRIVER_EFI;
  const sim::RunResult result = sim::RunMachine(SecureCapsuleMachine(*lab, driver));
  ASSERT_EQ(result.outcome, sim::RunOutcome::Completed);
  EXPECT_EQ(result.boots, 2);  // the capsule's cold reset, then a boot without it
  // The crypto service trusted its signature by the db entry; the driver ran and took the image.
  EXPECT_TRUE(Logged(result, sim::log_category::kCrypto, "Pkcs7Query db entry"));
  EXPECT_FALSE(Logged(result, sim::log_category::kImage, "LoadImage of"));
  bool stored = false;
  for (const sim::LogEntry& e : result.log.Entries(sim::log_category::kVariable))
    stored = stored || (e.boot == 0 && e.text.starts_with("set EmbeddedFmpImage") && e.text.ends_with("E0 E1 E2 E3"));
  EXPECT_TRUE(stored);
  EXPECT_EQ(ReportedStatus(result), EFI_SUCCESS);
}

TEST(EmbeddedDriverSecureBoot, AnUnsignedEmbeddedDriverIsRefusedAndItsPayloadIsNotFound) {
  const SigningLab* lab = SigningLab::Get();
  if (lab == nullptr) GTEST_SKIP() << SigningLab::Problem();
  const sim::RunResult result = sim::RunMachine(SecureCapsuleMachine(*lab, ReadFile(FMP_TEST_DRIVER_EFI)));
  ASSERT_EQ(result.outcome, sim::RunOutcome::Completed);
  EXPECT_EQ(result.boots, 2);
  bool refused = false;
  for (const sim::LogEntry& e : result.log.Entries(sim::log_category::kImage))
    refused = refused || (e.boot == 0 && e.text.ends_with("refused by the security policy: EFI_ACCESS_DENIED"));
  EXPECT_TRUE(refused);
  for (const sim::LogEntry& e : result.log.Entries(sim::log_category::kVariable))
    EXPECT_FALSE(e.text.starts_with("set EmbeddedFmpImage")) << e.text;
  EXPECT_EQ(ReportedStatus(result), EFI_NOT_FOUND);
  // Loaded without a path, it has no name to record: the execution table stays empty.
  EXPECT_TRUE(result.log.Entries(sim::log_category::kExecutionTable).empty());
}

}  // namespace
