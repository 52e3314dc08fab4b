// The phases of a simulated boot after its platform is assembled, in the order a real boot runs
// them. A machine lists the phases its boots run (Machine::bootPhases), so that it can reorder or
// leave them out; the elements that appear late (firmware volumes, images from outside the
// firmware) name the phase at whose end they appear.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

enum class BootPhase : uint8_t {
  DispatchDrivers,         // the drivers of the firmware volumes, volume by volume, file by file
  PciEnumerationComplete,  // EFI_PCI_ENUMERATION_COMPLETE_GUID installed with a null interface
  ConnectDevices,          // devices connected; the outside images listed for the DXE phase loaded
  EndOfDxe,                // the end-of-DXE event group signalled
  SmmReadyToLock,          // EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL installed with a null interface
  LoadDeferredImages,      // the images held back, listed by EFI_DEFERRED_IMAGE_LOAD_PROTOCOL, loaded again
  ReadyToBoot,             // the ready-to-boot event group signalled
  BootOptions,             // BootNext (deleted first), then the BootOrder options, each loaded and started
  ExitBootServices,        // the OS loader's GetMemoryMap and ExitBootServices, which end the boot
  VerificationReady,       // VerificationReadyProtocol installed with a null interface: the image
                           // verification is set up; a machine may list it more than once
  // CapsuleTriggerProtocol installed on a new handle: the platform is ready for capsule updates
  // (listed twice, it is installed twice)
  CapsuleTrigger,
};
inline constexpr size_t kBootPhaseCount = 11;

// Each phase's name in scenarios and logs, in the enumeration's order.
inline constexpr std::array<std::string_view, kBootPhaseCount> kBootPhaseNames = {
    "dispatch-drivers",   "pci-enumeration-complete", "connect-devices",   "end-of-dxe",
    "smm-ready-to-lock",  "load-deferred-images",     "ready-to-boot",     "boot-options",
    "exit-boot-services", "verification-ready",       "capsule-trigger",
};

constexpr std::string_view BootPhaseName(BootPhase phase) {
  const auto index = static_cast<size_t>(phase);
  return index < kBootPhaseCount ? kBootPhaseNames[index] : "unknown phase";
}

constexpr std::optional<BootPhase> BootPhaseNamed(std::string_view name) {
  for (size_t i = 0; i < kBootPhaseCount; ++i)
    if (kBootPhaseNames[i] == name) return static_cast<BootPhase>(i);
  return std::nullopt;
}

// The order of a real boot: every phase once. The image verification is set up once the
// firmware's own drivers run, before any image from outside the firmware is loaded; capsules
// are taken after the held-back images.
inline std::vector<BootPhase> DefaultBootPhases() {
  return {BootPhase::DispatchDrivers,    BootPhase::PciEnumerationComplete, BootPhase::VerificationReady,
          BootPhase::ConnectDevices,     BootPhase::EndOfDxe,               BootPhase::SmmReadyToLock,
          BootPhase::LoadDeferredImages, BootPhase::CapsuleTrigger,         BootPhase::ReadyToBoot,
          BootPhase::BootOptions,        BootPhase::ExitBootServices};
}

// Whether a machine may list the phase more than once.
constexpr bool BootPhaseMayRepeat(BootPhase phase) {
  return phase == BootPhase::PciEnumerationComplete || phase == BootPhase::VerificationReady ||
         phase == BootPhase::CapsuleTrigger;
}

}  // namespace sim
