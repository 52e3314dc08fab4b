// One boot of a machine, as the boot runner runs it: every component of the boot, assembled by
// BootBuilder into the system table the images see. The log, the clock and the non-volatile
// variables belong to the run and outlive the session. While the session lives, its boot is the
// active one.
#pragma once
#include <vector>

#include "sim/core/assembled_boot.h"
#include "sim/core/boot.h"
#include "sim/emulator/target_image_engine.h"
#include "sim/machine/machine.h"
#include "uefi/system_table.h"

namespace sim {

class BootLog;
class VirtualClock;
class VariableStore;
class DeviceStateDirectory;

class BootSession {
 public:
  // Throws std::invalid_argument for a machine description the components reject (a HOB too
  // large, a duplicate PCD token).
  // `devices`, when given, keeps the devices' flash and the disks' files across boots. The
  // machine's `targetImages`, when set, runs this project's target images under the CPU
  // emulator (BootBuilder::RunTargetImages).
  BootSession(const Machine& machine, int bootIndex, BootLog& log, VirtualClock& clock, VariableStore& nonVolatile,
              DeviceStateDirectory* devices = nullptr);
  BootSession(const BootSession&) = delete;
  BootSession& operator=(const BootSession&) = delete;

  Boot& GetBoot() { return boot_.GetBoot(); }
  AssembledBoot& Assembled() { return boot_; }
  EFI_SYSTEM_TABLE* SystemTable() { return boot_.SystemTable(); }
  const Machine& GetMachine() const { return boot_.GetMachine(); }
  // The parent of the images the dispatcher loads.
  EFI_HANDLE FirmwareCore() const { return boot_.FirmwareCore(); }
  // The handles of the firmware volumes installed so far, in the order they were installed.
  const std::vector<EFI_HANDLE>& FirmwareVolumeHandles() const { return boot_.FirmwareVolumeHandles(); }

  // Ends the boot: logs what each image kept in pool memory.
  void Finish();

 private:
  AssembledBoot boot_;
  bool finished_ = false;
};

}  // namespace sim
