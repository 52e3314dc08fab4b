/*
 * Boots a simulated machine that has the driver in a firmware volume and the image as a file on
 * its disk, then asks FileAuthentication for a verdict. The machine description is completed first
 * and only read afterwards: both the boot and the device path presented later are derived from it.
 * The phases have to run before the protocol is looked up, and the boot object has to outlive the
 * reading of the configuration tables, whose contents are copied into the verdict.
 */
#include "tests/image_security/secure_boot_machine.h"

#include <fstream>
#include <iterator>
#include <string>

#include "sim/devices/machine_device_paths.h"
#include "sim/services/config_tables.h"
#include "tests/image_security/driver_boot_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/security2_arch.h"

namespace image_security_test {
namespace {

using sim::BootPhase;

constexpr EFI_GUID kDxeVolume = {0x2F0D0001, 0x5555, 0x4666, {0x87, 0x77, 0xDE, 0xB1, 0, 0, 0, 1}};
constexpr EFI_GUID kDriverFile = {0x2F0D0010, 0x5555, 0x4666, {0x87, 0x77, 0xDE, 0xB1, 0, 0, 0, 0x10}};
constexpr char kLoaderPath[] = "\\EFI\\BOOT\\loader.efi";

sim::Machine SecureBootMachine(const std::filesystem::path& Image, const Databases& Keys, ImageBuild Build) {
  sim::Machine machine;
  machine.name = "Secure Boot on real images";
  sim::test::RunImagesOf(machine, Build);
  sim::AddDriver(sim::AddFirmwareVolume(machine, kDxeVolume, "DXE volume"), kDriverFile, "ImageSecurityDriver",
                 DriverImage(Build));
  // The range record names its volume by GUID, so it has to stay the same constant as the volume
  // added above for the signed attribute to cover the driver's volume.
  sim::FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kDxeVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});

  sim::DiskSpec disk;
  disk.name = "ssd";
  sim::PartitionSpec esp;
  esp.name = "EFI system partition";
  esp.sizeBytes = 64 << 20;
  esp.files.push_back({.path = kLoaderPath, .hostPath = Image.string()});
  disk.partitions.push_back(std::move(esp));
  machine.disks.push_back(std::move(disk));

  machine.variables.secureBoot = 1;
  machine.variables.setupMode = 0;
  constexpr UINT32 kAuthenticated = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  // Pointers to the optionals keep the absent case apart from the empty one: no value adds no
  // variable, while a value of zero bytes still adds one.
  const std::pair<const char16_t*, const std::optional<Bytes>*> databases[] = {
      {u"db", &Keys.db}, {u"dbx", &Keys.dbx}, {u"dbt", &Keys.dbt}};
  for (const auto& [name, data] : databases) {
    if (data->has_value())
      sim::AddNvVariable(machine, name, EFI_IMAGE_SECURITY_DATABASE_GUID, **data).attributes = kAuthenticated;
  }
  return machine;
}

}  // namespace

Verdict VerifyOnSecureBootMachine(const std::filesystem::path& Image, const Databases& Keys, ImageBuild Build) {
  const sim::Machine machine = SecureBootMachine(Image, Keys, Build);
  DriverBoot boot(machine);
  boot.RunPhases({BootPhase::DispatchDrivers, BootPhase::VerificationReady, BootPhase::ConnectDevices,
                  BootPhase::EndOfDxe, BootPhase::SmmReadyToLock, BootPhase::ReadyToBoot});
  auto* security2 = boot.Locate<EFI_SECURITY2_ARCH_PROTOCOL>(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
  EXPECT_NE(security2, nullptr);
  Verdict verdict;
  // The failed expectation above marks the test; the verdict returned here still holds its default
  // EFI_SUCCESS and no records.
  if (security2 == nullptr) return verdict;

  // The disk name, partition number 1 and file path repeat what the machine was built with, so the
  // path leads to the image's own file.
  Bytes path = sim::DiskFilePath(machine, "ssd", 1, kLoaderPath, false).Path();
  std::ifstream in(Image, std::ios::binary);
  const Bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(original.empty()) << Image;
  Bytes file = original;  // the loader's buffer, which the handler may not change
  verdict.status = security2->FileAuthentication(security2, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                                 file.data(), file.size(), TRUE);
  EXPECT_TRUE(file == original);
  verdict.records = ExecutionRecords(boot.Parts().configTables->Find(EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (const auto* table = static_cast<const UINT32*>(boot.Parts().configTables->Find(AuthorizingEntryTableGuid)))
    verdict.authorizingEntry = std::make_pair(table[0], table[1]);
  return verdict;
}

}  // namespace image_security_test
