/*
 * Builds one boot's capsule-related devices and protocols from the machine's specification and
 * publishes them in the protocol database. The constructor creates the objects and registers their
 * interface pointers, so that a call arriving with only such a pointer can be led back to its
 * object. Install then puts the interfaces on handles, and RunFlashUpdateAgent is a separate step
 * that needs the variable services. The objects own the published interfaces and so must live as
 * long as these can be called.
 */
#include "sim/capsule/capsule_platform.h"

#include <set>
#include <stdexcept>

#include "sim/core/boot.h"
#include "sim/outside/device_path_text.h"
#include "sim/services/guid_names.h"
#include "sim/services/log_record.h"
#include "sim/services/protocol_database.h"
#include "uefi/protocols/device_path.h"

namespace sim {

// Gives null when no boot is active, when the boot has no capsule platform or when the pointer is
// not one of its devices; callers have to test for it.
FmpDevice* ActiveFmpDevice(const void* interface) {
  if (!HasActiveBoot() || ActiveBoot().capsulePlatform == nullptr) return nullptr;
  return ActiveBoot().capsulePlatform->FindFmp(interface);
}

CapsulePlatform::CapsulePlatform(const CapsulePlatformSpec& spec, int bootIndex, FlashStore* flash, BootLog* log)
    : spec_(spec), log_(log) {
  std::set<std::string> names;
  for (const FmpDeviceSpec& device : spec.fmpDevices) {
    if (device.name.empty()) throw std::invalid_argument("a firmware management device without a name");
    // insert reports false for a name already in the set, so the second device of that name is
    // refused before it is built.
    if (!names.insert(device.name).second)
      throw std::invalid_argument("two firmware management devices are named \"" + device.name + "\"");
    // Each device is held by a unique_ptr, so its address stays the same while the vector grows.
    // The interface map and the protocol database both rely on that address.
    fmpDevices_.push_back(std::make_unique<FmpDevice>(device, bootIndex, flash, log));
    fmpInterfaces_.Add(fmpDevices_.back()->Protocol(), *fmpDevices_.back());
  }
  for (const CapsuleHandlerSpec& handler : spec.handlers) {
    handlers_.push_back(std::make_unique<CapsuleHandler>(handler, log));
    handlerInterfaces_.Add(handlers_.back()->Interface(), *handlers_.back());
  }
  if (spec.progressDisplay) display_.emplace(log);
  if (spec.devicePathToText) pathToText_.emplace();
}

void CapsulePlatform::Install(ProtocolDatabase& protocols, const std::function<void(EFI_HANDLE, std::string)>& name) {
  // A failed installation throws instead of returning a status, as it means the simulated machine
  // is set up wrongly. The handle is passed by reference because InstallProtocolInterface creates
  // one and writes it back when it is null.
  const auto install = [&](EFI_HANDLE& handle, const EFI_GUID& guid, void* interface, const std::string& what) {
    if (protocols.InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface) != EFI_SUCCESS)
      throw std::logic_error("the boot could not publish " + what);
  };
  for (const auto& device : fmpDevices_) {
    const std::string what = "firmware management device \"" + device->Spec().name + "\"";
    // The handle is created ahead of the first installation so that it already has its name when
    // the interfaces appear on it. Both protocols then go onto this one handle, which ties the
    // device path to the firmware management interface.
    EFI_HANDLE handle = protocols.CreateHandle();
    if (name) name(handle, DevicePathText(device->DevicePath()).value_or(""));
    // The database gets a pointer into the device's own path bytes, not a copy, so that buffer
    // must not be reallocated while the protocol is installed.
    install(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(device->DevicePath().data()), what);
    install(handle, EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, device->Protocol(), what);
    // Set only after both installations have succeeded.
    device->handle = handle;
    AddRecord(log_, log_category::kFmp, [&] {
      const FlashContent& flash = device->Flash();
      return LogLine{"FMP \"" + device->Spec().name + "\": " + GuidToString(device->Spec().imageTypeId) +
                         " hardware instance " + std::to_string(device->Spec().hardwareInstance) + ", version " +
                         std::to_string(flash.version) + ", " + std::to_string(flash.image.size()) + " bytes of flash",
                     {{"device", device->Spec().name},
                      {"operation", std::string("installed")},
                      {"typeId", GuidToString(device->Spec().imageTypeId)},
                      {"hardwareInstance", UINT64{device->Spec().hardwareInstance}},
                      {"version", UINT64{flash.version}}}};
    });
  }
  for (const auto& handler : handlers_) {
    // Starting from null gives each handler a handle of its own; its interface is found by the
    // capsule's GUID.
    EFI_HANDLE handle = nullptr;
    install(handle, handler->Spec().capsuleGuid, handler->Interface(),
            "the capsule handler " + GuidToString(handler->Spec().capsuleGuid));
  }
  if (display_) {
    EFI_HANDLE handle = nullptr;
    install(handle, ProgressDisplayProtocolGuid, display_->Protocol(), "ProgressDisplayProtocol");
  }
  if (pathToText_) {
    EFI_HANDLE handle = nullptr;
    install(handle, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, pathToText_->Protocol(), "EFI_DEVICE_PATH_TO_TEXT_PROTOCOL");
  }
}

void CapsulePlatform::RunFlashUpdateAgent(VariableServices& variables) {
  // Without the agent in the specification nothing runs, and flashRequest_ keeps the value it had.
  if (spec_.flashUpdateAgent) flashRequest_ = FlashUpdateAgent::Run(variables, log_);
}

}  // namespace sim
