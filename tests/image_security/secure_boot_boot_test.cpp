// Whole boots with Secure Boot on: the driver's real image, the platform's crypto service, a db
// trusting the signing lab's root, and an image from outside the firmware that the boot manager
// loads after the SMM lock. A dbx that the machine cannot read (a read fault of its variables)
// refuses the signed image that runs without it, and records its digest as forbidden.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/services/config_tables.h"
#include "tests/image_security/driver_boot_fixture.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "tests/sim/crypto/signing_lab.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"

namespace image_security_test {
namespace {

using sim::test::SigningLab;

const EFI_GUID kDxeVolume = {0x5B0B0001, 0x7777, 0x4888, {0x89, 0x99, 0, 0, 0, 0, 0, 1}};
const EFI_GUID kDriverFile = {0x5B0B0010, 0x7777, 0x4888, {0x89, 0x99, 0, 0, 0, 0, 0, 0x10}};

// PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF) of no device: an image of no known origin, which
// is verified.
const std::vector<UINT8> kOutsidePath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0,    0,    0,    0,
                                         0x01, 0x01, 0x06, 0x00, 0x00, 0x1C, 0x04, 0x08, 0x18, 0x00, 0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0xFF, 0xFF,
                                         0,    0,    0,    0,    0,    0,    0x7F, 0xFF, 0x04, 0x00};

sim::Machine SecureBootMachine(const SigningLab& Lab, std::vector<UINT8> Image) {
  sim::Machine machine;
  machine.name = "secure boot machine";
  sim::FirmwareVolumeSpec& dxe = sim::AddFirmwareVolume(machine, kDxeVolume, "DXE volume");
  sim::AddDriver(dxe, kDriverFile, "ImageSecurityDriver", DriverImage());
  sim::FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kDxeVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});
  machine.variables.secureBoot = 1;
  machine.variables.setupMode = 0;
  const UINT32 authenticated = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                               EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  sim::AddNvVariable(machine, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID,
                     SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("root")}))
      .attributes = authenticated;
  sim::AddNvVariable(machine, u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID,
                     SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("other")}))
      .attributes = authenticated;
  machine.externalImages.push_back({kOutsidePath, std::move(Image), "OutsideImage", sim::BootPhase::ReadyToBoot});
  return machine;
}

constexpr std::initializer_list<sim::BootPhase> kAfterDispatch = {
    sim::BootPhase::VerificationReady, sim::BootPhase::EndOfDxe, sim::BootPhase::SmmReadyToLock,
    sim::BootPhase::ReadyToBoot};

TEST(SecureBootBoot, DbxThatCannotBeReadRefusesTheSignedImageItWouldAdmit) {
  const SigningLab* lab = SigningLab::Get();
  ASSERT_NE(lab, nullptr) << SigningLab::Problem();
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "dbx unreadable" : "dbx readable");
    sim::Machine machine = SecureBootMachine(*lab, lab->Bytes("sbsign.efi"));
    if (unreadable) machine.variables.faults.push_back({u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_DEVICE_ERROR});
    DriverBoot boot(std::move(machine));
    boot.Dispatch();
    ASSERT_TRUE(boot.ProbeStarted("ImageSecurityDriver"));
    boot.RunPhases(kAfterDispatch);

    EXPECT_EQ(boot.ProbeStarted("OutsideImage"), !unreadable);
    EXPECT_EQ(boot.Logged("LoadImage of OutsideImage refused by the security policy: EFI_ACCESS_DENIED",
                          sim::log_category::kImage),
              unreadable);
    const std::vector<ExecutionRecord> records =
        ExecutionRecords(boot.Parts().configTables->Find(EFI_IMAGE_SECURITY_DATABASE_GUID));
    if (!unreadable) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    // Forbidden at its signature: the digest of the signature's algorithm, as a forbidden find.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
    EXPECT_EQ(records[0].path, kOutsidePath);
    EXPECT_TRUE(GuidEquals(ListType(records[0].signature), EFI_CERT_SHA256_GUID));
    EXPECT_EQ(ListEntryData(records[0].signature), lab->Digest("sbsign"));
  }
}

TEST(SecureBootBoot, UnsignedImageIsRefusedWithItsSha512Digest) {
  const SigningLab* lab = SigningLab::Get();
  ASSERT_NE(lab, nullptr) << SigningLab::Problem();
  DriverBoot boot(SecureBootMachine(*lab, ProbeImage()));
  boot.Dispatch();
  boot.RunPhases(kAfterDispatch);
  EXPECT_FALSE(boot.ProbeStarted("OutsideImage"));
  const std::vector<ExecutionRecord> records =
      ExecutionRecords(boot.Parts().configTables->Find(EFI_IMAGE_SECURITY_DATABASE_GUID));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_TRUE(GuidEquals(ListType(records[0].signature), EFI_CERT_SHA512_GUID));
}

}  // namespace
}  // namespace image_security_test
