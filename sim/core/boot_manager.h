// The phases of a simulated boot after its platform is assembled, run in the machine's order
// (Machine::bootPhases) as the DXE dispatcher and the boot manager of a real boot run them: the
// drivers of the firmware volumes, the devices and the outside images held back before the end
// of DXE, the end of DXE, the SMM lock, the held-back images loaded again, ready to boot and the
// boot options. At the end of each phase the firmware volumes and outside images the machine
// lists for it appear. Every step is logged with what it loaded and what each image answered.
//
// The boot manager acts as the firmware core: its images have the core as parent, and its
// variable reads and writes are the core's. A reset or halt inside an image or a notification
// ends the boot by the BootEnded exception, which passes through.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/assembled_boot.h"
#include "sim/core/boot_log.h"
#include "sim/core/dispatcher.h"
#include "sim/machine/boot_phase.h"

namespace sim {

class FirmwareVolume;

class BootManager {
 public:
  explicit BootManager(AssembledBoot& boot);
  BootManager(const BootManager&) = delete;
  BootManager& operator=(const BootManager&) = delete;

  // Runs every phase of the machine's list, in order.
  DispatchResult Run();
  // Runs one phase and what appears at its end.
  void RunPhase(BootPhase phase);
  const DispatchResult& Result() const { return result_; }

 private:
  // The phases' steps, in the enumeration's order.
  struct Step {
    BootPhase phase;
    void (BootManager::*run)();
  };
  static const Step kSteps[];

  void DispatchDrivers();
  void ConnectDevices();
  void EndOfDxe();
  void SmmReadyToLock();
  void LoadDeferredImages();
  void ReadyToBoot();
  void BootOptions();
  void VerificationReady();

  void AppearAtEndOf(BootPhase phase);
  // Loads and starts the volume's drivers in order, once per boot.
  void Dispatch(const FirmwareVolume& volume);
  // Loads the image at `path` (from `source` when given) and starts it; logs both outcomes
  // under `what`. Returns the status of the load, or of the start after a load that succeeded.
  EFI_STATUS LoadAndStart(const std::string& what, std::span<const UINT8> path, bool bootPolicy,
                          std::span<const UINT8> source = {});
  void TryBootOption(UINT16 number, bool fromBootOrder);
  void Log(std::string text, std::vector<LogField> fields = {});

  AssembledBoot& boot_;
  EFI_BOOT_SERVICES* bs_;
  EFI_RUNTIME_SERVICES* rt_;
  DispatchResult result_;
  std::vector<const FirmwareVolume*> dispatched_;  // volumes whose drivers were dispatched
  std::vector<BootPhase> ended_;                   // phases whose appearances came (a phase run again has none)
};

}  // namespace sim
