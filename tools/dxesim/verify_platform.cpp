/*
 * Boots the verify machine, then acts as the image loader by calling the driver's
 * FileAuthentication for one image at a time. The constructor does all the set-up: it builds the
 * machine, runs the phases, locates the security protocol and notes the path and bytes of each
 * image. Verify works on that state. The execution table and the crypto service's query log carry
 * over from one image to the next, so Verify notes their lengths before the call and returns just
 * what was added.
 */
#include "tools/dxesim/verify_platform.h"

#include <cstring>

#include "platform/unaligned.h"
#include "sim/core/assembled_boot.h"
#include "sim/core/boot.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_ended.h"
#include "sim/core/boot_manager.h"
#include "sim/crypto/crypto_service.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/devices/machine_devices.h"
#include "sim/devices/pci_device.h"
#include "sim/image/firmware_file_path.h"
#include "sim/outside/device_path_text.h"
#include "sim/services/config_tables.h"
#include "sim/services/pool.h"
#include "tools/dxesim/driver_image_source.h"
#include "uefi/guids.h"
#include "uefi/protocols/security2_arch.h"

namespace dxesim {
namespace {

constexpr UINT64 kOptionRomImageOffset = 0x40;  // where a ROM image's UEFI image starts, as ROMs are made here

// Where one image is presented: its path and the bytes FileAuthentication is handed.
struct Placement {
  std::vector<UINT8> path;
  std::string pathText;
  // Not owned: points into the mapped files, the machine's volume or a card's ROM image, all of
  // which have to outlive the placement.
  const UINT8* bytes = nullptr;
  size_t size = 0;
};

}  // namespace

// Members are destroyed from last to first, so the manager goes before the boot it works on, and
// the boot before the images and the machine it was built from. Boot and manager are optional
// because they can be made only once the machine is filled in.
struct VerifyPlatform::Parts {
  sim::Machine machine;
  std::vector<VerifyImage> images;  // paths and the mapped bytes, which the machine's disk borrows
  std::optional<sim::AssembledBoot> boot;
  std::optional<sim::BootManager> manager;
  EFI_SECURITY2_ARCH_PROTOCOL* security = nullptr;
  std::vector<Placement> placements;
};

namespace {

std::string Text(std::span<const UINT8> path) { return sim::DevicePathText(path).value_or("?"); }

// Where the machine put each image; `devices` are connected.
std::vector<Placement> Place(const sim::Machine& machine, const std::vector<VerifyImage>& images,
                             const sim::MachineDevices* devices, VerifyOrigin origin) {
  std::vector<Placement> out(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    Placement& at = out[i];
    at.size = images[i].file.Bytes().size();
    switch (origin) {
      case VerifyOrigin::Fixed:
      case VerifyOrigin::Removable: {
        // Index i matches because the machine lists its files in image order.
        const sim::DiskFileSpec& file = machine.disks.front().partitions.front().files[i];
        const sim::DevicePathBuilder path =
            sim::DiskFilePath(machine, kVerifyDisk, 1, VerifyImageFilePath(images[i], i), false);
        at.path = path.Path();
        at.pathText = path.Text();
        at.bytes = file.Content().data();
        break;
      }
      case VerifyOrigin::OptionRom: {
        const sim::PciDevice* card = devices->FindPciDevice(VerifyCardName(i));
        sim::DevicePathBuilder path = card->Path();
        // A card has no ROM image when its file could not be made into one; the else branch then
        // presents the file itself under a path of the same form.
        if (!card->RomImages().empty()) {
          const sim::OptionRomImage& rom = card->RomImages().front();
          path.RelativeOffsetRange(rom.start, rom.end);
          at.bytes = rom.efiImage.data();  // the image as the file holds it, without the ROM's padding
        } else {
          // The end offset is inclusive. A file of 1000 bytes gives the range 0 to 1063 (0x40 +
          // 999). An empty file gives 0 to 64, as size - 1 would wrap around.
          path.RelativeOffsetRange(0, kOptionRomImageOffset + (at.size == 0 ? 0 : at.size - 1));
          at.bytes = images[i].file.Bytes().data();
        }
        at.path = path.Path();
        at.pathText = path.Text();
        break;
      }
      case VerifyOrigin::Firmware:
        at.path = sim::FirmwareFilePath(kVerifyVolume, VerifyImageFile(i));
        at.pathText = Text(at.path);
        // Entry 0 is the driver, added before the images.
        at.bytes = machine.firmwareVolumes.front().files[1 + i].bytes.data();
        break;
    }
  }
  return out;
}

// The block the pool holds at `table` (the driver's table), none when it holds none there.
std::span<const UINT8> PoolBlock(const sim::Boot& boot, const void* table) {
  if (table == nullptr) return {};
  // The length comes from the pool's own record of the block, not from a count inside the table,
  // so a wrong count cannot lead the reader past the block.
  const sim::Allocation* block = boot.pool->Find(table);
  if (block == nullptr) return {};
  return {static_cast<const UINT8*>(table), block->size};
}

}  // namespace

VerifyPlatform::VerifyPlatform(const VerifySettings& settings, std::span<const UINT8> driverImage,
                               std::vector<VerifyImage> images)
    : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  try {
    p.images = std::move(images);
    // The disk borrows the images' bytes: the machine is made from where they now live.
    p.machine = VerifyMachine(settings, driverImage, p.images);
    // The driver's target build runs under the CPU emulator; the images it judges are never run.
    p.boot.emplace(sim::BootBuilder(p.machine)
                       .Without({sim::BootComponent::CapsulePlatform})
                       .RunTargetImages(TargetImageRunOptions())
                       .Build());
    p.manager.emplace(*p.boot);
    // The order matters: the driver must be dispatched before its set-up phase, and the devices
    // are connected between that phase and the end of DXE. Place later asks the connected cards
    // for their ROM images.
    p.manager->RunPhase(sim::BootPhase::DispatchDrivers);
    p.manager->RunPhase(sim::BootPhase::VerificationReady);
    if (p.boot->GetBoot().devices != nullptr) p.boot->GetBoot().devices->Connect();
    p.manager->RunPhase(sim::BootPhase::EndOfDxe);
    p.manager->RunPhase(sim::BootPhase::SmmReadyToLock);
  } catch (const sim::BootEnded&) {
    // A stopped platform and a machine that cannot be built, such as one with too many option ROM
    // images, both reach the caller as VerifyPlatformError. Other exceptions pass through
    // unchanged.
    throw VerifyPlatformError("the platform stopped while ImageSecurityDriver started");
  } catch (const std::invalid_argument& e) {
    throw VerifyPlatformError(e.what());
  }
  void* interface = nullptr;
  EFI_GUID guid = EFI_SECURITY2_ARCH_PROTOCOL_GUID;
  if (p.boot->SystemTable()->BootServices->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS ||
      interface == nullptr)
    throw VerifyPlatformError("ImageSecurityDriver did not install its security protocols");
  p.security = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(interface);
  // Comes last because it needs the connected devices, and because the placements keep pointers
  // into p.machine and p.images, which must not be moved or changed from here on.
  p.placements = Place(p.machine, p.images, p.boot->GetBoot().devices, settings.origin);
}

VerifyPlatform::~VerifyPlatform() = default;

size_t VerifyPlatform::ImageCount() const { return parts_->placements.size(); }

std::span<const UINT8> VerifyPlatform::ImageBytes(size_t index) const {
  const Placement& at = parts_->placements.at(index);
  return {at.bytes, at.size};
}

// A refusal is a normal result and is returned in the verdict's status; an exception means that
// the platform stopped or that the index is out of range.
ImageVerdict VerifyPlatform::Verify(size_t index) {
  Parts& p = *parts_;
  const sim::Boot& boot = p.boot->GetBoot();
  const Placement& at = p.placements.at(index);
  const size_t recordsBefore =
      sim::ReadImageExecutionTable(PoolBlock(boot, boot.configTables->Find(EFI_IMAGE_SECURITY_DATABASE_GUID))).size();
  const sim::CryptoService* crypto = p.boot->Crypto();
  const size_t queriesBefore = crypto != nullptr ? crypto->Records().size() : 0;

  ImageVerdict verdict;
  verdict.pathText = at.pathText;
  try {
    // The device path and the bytes are handed over in place, without a copy. The last argument is
    // BootPolicy; the cast is there because the protocol takes a non-const buffer.
    verdict.status = p.security->FileAuthentication(
        p.security, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(at.path.data()), const_cast<UINT8*>(at.bytes),
        at.size, FALSE);
  } catch (const sim::BootEnded&) {
    throw VerifyPlatformError("the platform stopped while " + p.images[index].path + " was verified");
  }

  // The table is looked up again instead of reusing the earlier span, since the driver may have
  // published a new block. With 3 records before and 5 after, the last two belong to this image;
  // if the table did not grow, the verdict has none.
  std::vector<sim::ImageExecutionRecord> records =
      sim::ReadImageExecutionTable(PoolBlock(boot, boot.configTables->Find(EFI_IMAGE_SECURITY_DATABASE_GUID)));
  if (records.size() > recordsBefore)
    verdict.records.assign(std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(recordsBefore)),
                           std::make_move_iterator(records.end()));
  if (crypto != nullptr) {
    const auto queries = crypto->Records().subspan(queriesBefore);
    verdict.queries.assign(queries.begin(), queries.end());
  }
  const std::span<const UINT8> authorizing = PoolBlock(boot, boot.configTables->Find(AuthorizingEntryTableGuid));
  // Two 32-bit values, offset then size. They are read whether or not this call wrote them, so
  // they can stem from an earlier image; the report compares the entry's data before relying on
  // the offset.
  if (authorizing.size() >= 8) {
    verdict.authorizingOffset = ReadUnaligned32(authorizing.data());
    verdict.authorizingSize = ReadUnaligned32(authorizing.data() + 4);
  }
  return verdict;
}

}  // namespace dxesim
