// The components of one boot as BootBuilder assembled them, wired to each other and to the
// system table the images see. The boot is the active one while the object lives.
//
// Teardown runs in one fixed order: the log stops naming the boot's images, the boot stops being
// active, then the components go in the reverse order of their making, the images (whose code
// and data the others may still point into) last of them; after them the tables and device
// paths the components point at, and last what the boot made for itself in place of the run's
// log, clock and store.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/core/boot.h"
#include "sim/machine/machine.h"
#include "uefi/system_table.h"

namespace sim {

class BootBuilder;
class FirmwareVolume;
class CapsulePlatform;
class ImageMeasureService;
class MachineDevices;
class CryptoService;
enum class BootComponent : uint8_t;
enum class BootPhase : uint8_t;

class AssembledBoot {
 public:
  AssembledBoot(AssembledBoot&&) noexcept;
  // Boots are made active in nested scopes, so one is never assigned over another.
  AssembledBoot& operator=(AssembledBoot&&) = delete;
  ~AssembledBoot();

  Boot& GetBoot();
  const Boot& GetBoot() const;
  EFI_SYSTEM_TABLE* SystemTable();
  const Machine& GetMachine() const;
  bool Has(BootComponent component) const;

  // The firmware core's image handle (null without FirmwareCore).
  EFI_HANDLE FirmwareCore() const;
  // The handles of the firmware volumes installed so far, in the order they were installed (for
  // the volumes that come with the platform, the machine's order).
  const std::vector<EFI_HANDLE>& FirmwareVolumeHandles() const;
  // Installs the volumes the machine lists for the end of `phase` (none: with the platform), each
  // handle named by its device path; returns them. Nothing without FirmwareVolumes.
  std::vector<FirmwareVolume*> InstallFirmwareVolumes(std::optional<BootPhase> phase);
  // The HOB list published (null without Hobs).
  const void* HobList() const;
  // The machine's devices, published once connected (null without Devices).
  MachineDevices* Devices();
  // The measurement service's event log (null when the machine has no ImageMeasureProtocol or
  // the boot no OutsideProtocols).
  const ImageMeasureService* ImageMeasure() const;
  // The crypto service, with its record of queries (null without CryptoService, or when the
  // machine has none).
  CryptoService* Crypto() const;
  // The update devices, handlers and display (null without CapsulePlatform).
  CapsulePlatform* Capsule();

 private:
  friend class BootBuilder;
  explicit AssembledBoot(BootBuilder& builder);

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sim
