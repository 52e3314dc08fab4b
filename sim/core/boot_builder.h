// A boot of this machine, without these components: the one place that says what a boot is
// made of. The boot session takes every component; the pool-only boot, the test fixtures and
// the tools leave out what they do not need, and a component added later (an outside protocol,
// a disk, a device) is wired once, in AssembledBoot, for all of them.
//
//   AssembledBoot boot = BootBuilder(machine).Index(1).UseLog(runLog).Build();
//   AssembledBoot minimal = BootBuilder().Only({BootComponent::Pool, BootComponent::BootServicesTable}).Build();
//
// The system table is always there. A component left out keeps its pointer in Boot null, and the
// services that need it fail as they do for any boot without it (EFI_UNSUPPORTED, for most).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include <optional>

#include "sim/core/assembled_boot.h"
#include "sim/emulator/target_image_engine.h"
#include "sim/machine/machine.h"

namespace sim {

class BootLog;
class VirtualClock;
class VariableStore;
class DeviceStateDirectory;

enum class BootComponent : uint8_t {
  Log,                   // the boot's records: the run's log, or one of the boot's own
  Clock,                 // virtual time: the run's clock, or one of the boot's own at the machine's epoch
  Pool,                  // pool and page memory, the machine's allocation faults armed
  Events,                // events, event groups and task priority levels
  Protocols,             // the handle and protocol database (needs Events)
  ConfigTables,          // the system table's configuration tables
  Variables,             // variable services over the non-volatile store (the run's, or seeded from the machine)
  Hardware,              // the machine's hardware models, the sideband window among them (needs Clock)
  StatusCodes,           // the status code recorder
  StatusCodeProtocol,    // the recorder's protocol on a handle of its own (needs StatusCodes, Protocols)
  Pcds,                  // the platform configuration database
  PcdService,            // its protocol on a handle of its own (needs Pcds, Protocols)
  Images,                // the image table and the image services; images name the owners in records
  Hobs,                  // the HOB list, published as a configuration table (needs ConfigTables)
  BootServicesTable,     // the boot services
  RuntimeServicesTable,  // the runtime services
  FirmwareCore,          // the firmware core's image, parent of the dispatched drivers (needs Images, Protocols)
  FirmwareVolumes,       // the volumes in memory, each on a handle with its device path and volume protocols;
                         // LoadImage finds their files (needs Images, Protocols)
  // The machine's PCI devices, disks, network and firmware load-file devices, published when the
  // boot manager connects them (MachineDevices::Connect); LoadImage finds their files (needs Protocols)
  Devices,
  OutsideProtocols,      // the protocols of other parts of the platform that the machine has (needs Protocols)
  CryptoService,         // CryptoServiceProtocol on a handle of its own when the machine has it (needs Protocols);
                         // its certificate sets come from Pool when the boot has it
  BoardInfo,             // BoardInfoService on a handle of its own, when the machine has a board type (needs Protocols)
  // Firmware management devices, capsule handlers, the progress display, the device-path text
  // service and the flash-update agent (needs Protocols)
  CapsulePlatform,
};
inline constexpr size_t kBootComponentCount = 23;

// The component's name as written above ("PcdService").
std::string_view BootComponentName(BootComponent component);

class BootComponentSet {
 public:
  constexpr BootComponentSet() = default;
  constexpr BootComponentSet(std::initializer_list<BootComponent> components) {
    for (BootComponent c : components) bits_ |= Bit(c);
  }
  static constexpr BootComponentSet All() {
    BootComponentSet all;
    all.bits_ = (uint32_t{1} << kBootComponentCount) - 1;
    return all;
  }
  constexpr bool Has(BootComponent c) const { return (bits_ & Bit(c)) != 0; }
  constexpr BootComponentSet Without(BootComponentSet other) const {
    BootComponentSet out;
    out.bits_ = bits_ & ~other.bits_;
    return out;
  }
  constexpr bool operator==(const BootComponentSet&) const = default;

 private:
  static constexpr uint32_t Bit(BootComponent c) { return uint32_t{1} << static_cast<unsigned>(c); }
  uint32_t bits_ = 0;
};

class BootBuilder {
 public:
  // A boot of `machine`, which must outlive the boot.
  explicit BootBuilder(const Machine& machine);
  // A boot of `machine`, which the boot keeps.
  explicit BootBuilder(Machine&& machine);
  // A boot of a machine with nothing in it.
  BootBuilder();
  BootBuilder(BootBuilder&&) noexcept;
  ~BootBuilder();

  // The boot's index in its run (0 unless said): it numbers the log's records and decides which
  // HOBs reach the boot.
  BootBuilder& Index(int bootIndex);
  // What the run owns and keeps across boots; without them the boot makes its own.
  BootBuilder& UseLog(BootLog& log);
  BootBuilder& UseClock(VirtualClock& clock);
  BootBuilder& UseNonVolatile(VariableStore& store);
  // Where the devices keep their flash and the disks their files across boots (without it,
  // they keep them for the boot only).
  BootBuilder& UseDeviceState(DeviceStateDirectory& state);
  // Target images of this project (UEFI images without host code that carry its target mark,
  // sim/image/target_build_mark.h) run under the CPU emulator; without this they are loaded as
  // data only, as every other UEFI image without host code is in any case.
  BootBuilder& RunTargetImages(TargetImageOptions options);
  BootBuilder& Without(BootComponentSet components);
  BootBuilder& Only(BootComponentSet components);

  // Assembles the boot, active while it lives; call once. Throws std::logic_error for a set of
  // components where one lacks a component it needs (or a log, clock or store was given for a
  // component left out), std::invalid_argument for a machine description the components reject
  // (a HOB too large, a duplicate PCD token).
  AssembledBoot Build();

 private:
  friend class AssembledBoot;

  std::unique_ptr<Machine> ownMachine_;
  const Machine* machine_ = nullptr;
  BootComponentSet components_ = BootComponentSet::All();
  int index_ = 0;
  BootLog* log_ = nullptr;
  VirtualClock* clock_ = nullptr;
  VariableStore* nonVolatile_ = nullptr;
  DeviceStateDirectory* deviceState_ = nullptr;
  std::optional<TargetImageOptions> targetImages_;
};

}  // namespace sim
