// The phases of a simulated boot after its platform is assembled, run in the machine's order
// (Machine::bootPhases) as the DXE dispatcher and the boot manager of a real boot run them: the
// drivers of the firmware volumes, PCI enumeration complete, the devices and the outside images
// held back before the end of DXE, the end of DXE, the SMM lock, the held-back images loaded
// again, the capsule trigger, ready to boot, the boot options and the exit from boot services.
// At the end of each phase the firmware volumes and outside images the machine lists for it
// appear. Every step is logged with what it loaded and what each image answered.
//
// Exiting boot services ends the boot: the boot manager does it, as an OS loader would, for the
// first boot option reached (loaded and started) when the machine's boots run the
// exit-boot-services phase, and the options and phases after it are not run.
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
  void PciEnumerationComplete();
  void ConnectDevices();
  void EndOfDxe();
  void SmmReadyToLock();
  void LoadDeferredImages();
  void ReadyToBoot();
  void BootOptions();
  void VerificationReady();
  void ExitBootServices();
  void CapsuleTrigger();

  void AppearAtEndOf(BootPhase phase);
  // Loads and starts the volume's drivers in order, once per boot.
  void Dispatch(const FirmwareVolume& volume);
  // Loads the image at `path` (from `source` when given) and starts it; logs both outcomes
  // under `what`. Returns the status of the load, or of the start after a load that succeeded.
  // `reached` (when given) receives the image's handle when it was loaded and started but holds
  // no code the simulator runs: a real OS loader, as far as a boot gets.
  EFI_STATUS LoadAndStart(const std::string& what, std::span<const UINT8> path, bool bootPolicy,
                          std::span<const UINT8> source = {}, EFI_HANDLE* reached = nullptr);
  // Tries one boot option; true when it was reached and its boot services exit ended the boot.
  bool TryBootOption(UINT16 number, bool fromBootOrder);
  // What an OS loader does last: reads the memory map and exits boot services with its key, for
  // `image` (named `who` in the log). True when the boot services ended.
  bool ExitBootServicesFor(EFI_HANDLE image, const std::string& who);
  void Log(std::string text, std::vector<LogField> fields = {});
  // A path's text for the log, with the volume memory it names named (LoggedPathText).
  std::string PathText(std::span<const UINT8> path) const;

  AssembledBoot& boot_;
  EFI_BOOT_SERVICES* bs_;
  EFI_RUNTIME_SERVICES* rt_;
  DispatchResult result_;
  std::vector<const FirmwareVolume*> dispatched_;  // volumes whose drivers were dispatched
  std::vector<BootPhase> appeared_;                 // phases whose appearances came (a phase run again has none)
  bool exitListed_ = false;                        // the machine's boots run the exit-boot-services phase
  bool endOfDxeSignalled_ = false;                 // past it, a denied image is refused, no longer held back
  bool bootOptionsTried_ = false;                  // the boot-options phase ran
  bool ended_ = false;                             // the boot services ended: no phase runs after
};

}  // namespace sim
