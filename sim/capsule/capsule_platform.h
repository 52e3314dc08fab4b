// The platform around firmware updates in one boot, as the machine describes it
// (CapsulePlatformSpec): its firmware management devices, each on a handle of its own with its
// device path; the capsule handlers, each under its capsule's GUID; the progress display; the
// device-path text service; and the flash-update agent, run when the boot's platform is
// published. The protocols' members find their objects here through the active boot.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/capsule/capsule_handler.h"
#include "sim/capsule/device_path_to_text.h"
#include "sim/capsule/flash_update_agent.h"
#include "sim/capsule/fmp_device.h"
#include "sim/capsule/progress_display.h"
#include "sim/devices/device_interfaces.h"
#include "sim/machine/capsule_platform_spec.h"

namespace sim {

class BootLog;
class ProtocolDatabase;
class VariableServices;

class CapsulePlatform {
 public:
  // Makes the devices; nothing is installed. `flash` (may be null: the flash lives as long as
  // the boot) keeps each device's flash. Throws std::invalid_argument for a description the
  // models reject (a device name missing or given twice, and what FmpDevice rejects) and
  // std::runtime_error for stored flash that cannot be read. `spec` must outlive the platform.
  CapsulePlatform(const CapsulePlatformSpec& spec, int bootIndex, FlashStore* flash, BootLog* log);
  CapsulePlatform(const CapsulePlatform&) = delete;
  CapsulePlatform& operator=(const CapsulePlatform&) = delete;

  // Installs what the machine has; `name` sees each new handle with its device-path text
  // before its first record. Throws std::logic_error when an installation is refused.
  void Install(ProtocolDatabase& protocols, const std::function<void(EFI_HANDLE, std::string)>& name);
  // Runs the flash-update agent when the machine has one.
  void RunFlashUpdateAgent(VariableServices& variables);

  const std::vector<std::unique_ptr<FmpDevice>>& FmpDevices() const { return fmpDevices_; }
  const std::vector<std::unique_ptr<CapsuleHandler>>& Handlers() const { return handlers_; }
  // Null when the machine has no display.
  ProgressDisplay* Display() { return display_ ? &*display_ : nullptr; }
  // What the agent took at the start of the boot.
  const std::optional<FlashUpdateRequest>& FlashRequest() const { return flashRequest_; }

  FmpDevice* FindFmp(const void* interface) const { return fmpInterfaces_.Find(interface); }
  CapsuleHandler* FindHandler(const void* interface) const { return handlerInterfaces_.Find(interface); }

 private:
  const CapsulePlatformSpec& spec_;
  BootLog* log_;
  std::vector<std::unique_ptr<FmpDevice>> fmpDevices_;
  std::vector<std::unique_ptr<CapsuleHandler>> handlers_;
  std::optional<ProgressDisplay> display_;
  std::optional<DevicePathToText> pathToText_;
  std::optional<FlashUpdateRequest> flashRequest_;
  InterfaceRegistry<FmpDevice> fmpInterfaces_;
  InterfaceRegistry<CapsuleHandler> handlerInterfaces_;
};

// The device of the active boot behind an FMP interface; null when it is no device's.
FmpDevice* ActiveFmpDevice(const void* interface);

}  // namespace sim
