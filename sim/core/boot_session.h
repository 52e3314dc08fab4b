// One boot of a machine: owns every component of the boot and assembles them into the system
// table the images see. The log, the clock and the non-volatile variables belong to the run and
// outlive the session. While the session lives, its boot is the active one.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot.h"
#include "sim/machine/machine.h"
#include "uefi/system_table.h"

namespace sim {

class BootLog;
class VirtualClock;
class VariableStore;
class HobListBuilder;

class BootSession {
 public:
  // Throws std::invalid_argument for a machine description the components reject (a HOB too
  // large, a duplicate PCD token).
  BootSession(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock, VariableStore& nonVolatile);
  ~BootSession();
  BootSession(const BootSession&) = delete;
  BootSession& operator=(const BootSession&) = delete;

  Boot& GetBoot() { return boot_; }
  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  const Machine& GetMachine() const { return machine_; }
  // The parent of the images the dispatcher loads.
  EFI_HANDLE FirmwareCore() const { return firmwareCore_; }
  // The handles of the machine's firmware volumes, in the machine's order.
  const std::vector<EFI_HANDLE>& FirmwareVolumeHandles() const { return volumeHandles_; }

  // Ends the boot: logs what each image kept in pool memory.
  void Finish();

 private:
  void PublishFirmwareVolumes();

  const Machine& machine_;
  Boot boot_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  std::u16string firmwareVendor_ = u"dxesim";
  // Declared in destruction-safe order: the images (and their code) go last.
  struct Components;
  std::unique_ptr<Components> components_;
  std::vector<std::vector<UINT8>> volumePaths_;
  std::vector<EFI_HANDLE> volumeHandles_;
  EFI_HANDLE firmwareCore_ = nullptr;
  std::optional<ActiveBootScope> active_;
  bool finished_ = false;
};

}  // namespace sim
