/*
 * Turns the settings, the driver's bytes and the images into the description of one simulated
 * machine; nothing boots here. VerifyMachine sets the phases, the Secure Boot variables, the
 * databases and the driver's volume, then passes the images to the placement helper the origin
 * selects. An image's file GUID, disk path or card name is computed from its index (the disk path
 * also from its file name), so the platform can work it out again later to find the image. Disk
 * files refer to the caller's mapped bytes, while ROMs and volume files get copies.
 */
#include "tools/dxesim/verify_machine.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "sim/devices/pci_option_rom.h"
#include "uefi/guids.h"
#include "uefi/runtime_services.h"

namespace dxesim {
namespace {

constexpr EFI_GUID kDriverFile = {0x6D1F3A21, 0x44B1, 0x4E0A, {0x9B, 0x7C, 0x21, 0x5E, 0x0D, 0x93, 0xA4, 0x11}};
constexpr UINT32 kDatabaseAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS |
                                       EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT8 kRootPortDevice = 0x1C;

// FAT refuses these in a name; they become '_', as do bytes outside printable ASCII.
constexpr std::string_view kNotInFatNames = "\"*:<>?|\\/";

void AddDatabase(sim::Machine& machine, std::u16string name, const VerifyDatabase* database) {
  if (database == nullptr || database->Bytes().empty()) return;  // an absent or empty variable reads as none
  sim::NvVariableSpec& variable =
      sim::AddNvVariable(machine, std::move(name), EFI_IMAGE_SECURITY_DATABASE_GUID, database->Bytes());
  variable.attributes = kDatabaseAttributes;
  // The store takes what the databases hold, however large.
  sim::VariableLimits& limits = machine.variables.limits;
  // The size limit applies to one variable, so it rises to the largest database; the storage is
  // shared by them all, so it grows with every call. A database of 100000 bytes lifts the first to
  // at least 100064 and adds 100064 to the second.
  limits.maximumVariableBytes = std::max<UINT64>(limits.maximumVariableBytes, 64 + database->Bytes().size());
  limits.nonVolatileStorageBytes += 64 + database->Bytes().size();
}

// Puts all images on one partition of one disk, in the order given. VerifyPlatform relies on both:
// it reads the bytes of image i from files[i] of the first partition of the first disk.
void PlaceOnDisk(sim::Machine& machine, bool removable, const std::vector<VerifyImage>& images) {
  sim::DiskSpec disk;
  disk.name = std::string(kVerifyDisk);
  disk.removable = removable;
  sim::PartitionSpec esp;
  esp.name = "EFI system partition";
  for (size_t i = 0; i < images.size(); ++i) {
    sim::DiskFileSpec file;
    file.path = VerifyImageFilePath(images[i], i);
    file.borrowed.view = images[i].file.Bytes();  // no copy of what may be a large kernel
    file.displayName = images[i].path;
    esp.files.push_back(std::move(file));
  }
  disk.partitions.push_back(std::move(esp));
  machine.disks.push_back(std::move(disk));
}

void PlaceInOptionRoms(sim::Machine& machine, const std::vector<VerifyImage>& images) {
  // Image 2048 would need function 8 of the root port, and PCI functions end at 7.
  if (images.size() > kMaxOptionRomImages)
    throw std::invalid_argument("at most " + std::to_string(kMaxOptionRomImages) + " images can be option ROMs");
  for (size_t i = 0; i < images.size(); ++i) {
    sim::PciDeviceSpec card;
    card.name = VerifyCardName(i);
    // The index is split into bridge function, device and function, which gives each card its own
    // path. Image 300 gets bridge function 1 (300 / 256), device 5 (44 / 8), function 4 (44 % 8)
    // and bus 2.
    card.path.bridges = {{kRootPortDevice, static_cast<UINT8>(i / 256)}};
    card.path.node = {static_cast<UINT8>(i % 256 / 8), static_cast<UINT8>(i % 8)};
    card.bus = static_cast<UINT8>(1 + i / 256);
    card.classCode = 0x030000;
    try {
      const std::vector<UINT8> image(images[i].file.Bytes().begin(), images[i].file.Bytes().end());
      card.optionRom = sim::MakePciOptionRom(std::span(&image, 1), card.vendorId, card.deviceId, card.classCode);
    } catch (const std::invalid_argument&) {
      // No ROM can hold it: the card's ROM stays empty and the image is presented from the caller's bytes.
    }
    card.optionRomName = images[i].path;
    machine.pciDevices.push_back(std::move(card));
  }
}

// Appends behind the driver, which already is the volume's first file, so image i becomes files[1
// + i].
void PlaceInVolume(sim::FirmwareVolumeSpec& volume, const std::vector<VerifyImage>& images) {
  for (size_t i = 0; i < images.size(); ++i) {
    const std::span<const UINT8> bytes = images[i].file.Bytes();
    volume.files.push_back({VerifyImageFile(i), images[i].path, sim::FirmwareFileType::Application,
                            std::vector<UINT8>(bytes.begin(), bytes.end())});
  }
}

}  // namespace

// The offset in Data1 keeps image GUIDs apart from those of the volume and the driver file. Data2
// and Data3 carry the high and low half of the index: 70000 is 0x11170, giving 0x0001 and 0x1170.
// The GUIDs stay distinct for indexes below 2^32.
EFI_GUID VerifyImageFile(size_t index) {
  EFI_GUID file = kVerifyVolume;
  file.Data1 += 0x100;
  file.Data2 = static_cast<UINT16>(index >> 16);
  file.Data3 = static_cast<UINT16>(index);
  return file;
}

std::string VerifyImageFilePath(const VerifyImage& image, size_t index) {
  std::string name = std::filesystem::path(image.path).filename().string();
  // A path that ends in a separator has no file name, and the dot names would mean a directory.
  if (name.empty() || name == "." || name == "..") name = "image.efi";
  // Works byte by byte, so a two-byte UTF-8 character turns into "__". Names that become equal
  // this way still differ in their numbered directory: "a:b.efi" as image 0 gives \1\a_b.efi.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E ||
        kNotInFatNames.find(c) != std::string_view::npos)
      c = '_';
  return "\\" + std::to_string(index + 1) + "\\" + name;
}

std::string VerifyCardName(size_t index) { return "card " + std::to_string(index + 1); }

sim::Machine VerifyMachine(const VerifySettings& settings, std::span<const UINT8> driverImage,
                           const std::vector<VerifyImage>& images) {
  sim::Machine machine;
  machine.name = "dxesim verify";
  // The driver is dispatched and set up, the end of DXE and the SMM lock pass; the platform
  // connects the devices before the end of DXE and then presents the images itself.
  machine.bootPhases = {sim::BootPhase::DispatchDrivers, sim::BootPhase::VerificationReady,
                        sim::BootPhase::EndOfDxe, sim::BootPhase::SmmReadyToLock};
  machine.cryptoService = true;
  machine.variables.secureBoot = settings.secureBoot;
  // Without Secure Boot the machine is in setup mode; any nonzero secureBoot value takes it out.
  machine.variables.setupMode = settings.secureBoot != 0 ? 0 : 1;
  machine.variables.auditMode = settings.auditMode;
  AddDatabase(machine, u"db", settings.db);
  AddDatabase(machine, u"dbx", settings.dbx);
  AddDatabase(machine, u"dbt", settings.dbt);

  sim::FirmwareVolumeSpec& volume = sim::AddFirmwareVolume(machine, kVerifyVolume, "DXE volume");
  sim::AddDriver(volume, kDriverFile, "ImageSecurityDriver", driverImage);
  sim::FirmwareRangeTableHobSpec ranges;
  // The record covers the volume as a whole, so images placed there by the firmware origin are
  // marked signed along with the driver.
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kVerifyVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});

  switch (settings.origin) {
    case VerifyOrigin::Fixed:
    case VerifyOrigin::Removable:
      PlaceOnDisk(machine, settings.origin == VerifyOrigin::Removable, images);
      break;
    case VerifyOrigin::OptionRom:
      PlaceInOptionRoms(machine, images);
      break;
    case VerifyOrigin::Firmware:
      PlaceInVolume(machine.firmwareVolumes.front(), images);
      break;
  }
  return machine;
}

}  // namespace dxesim
