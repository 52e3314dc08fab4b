// Which simulated device stands behind an interface pointer a caller hands back (the `This` of
// every protocol member). The EFIAPI members look the pointer up here instead of casting it, so
// a pointer that is no device's is refused with EFI_INVALID_PARAMETER and logged, never
// followed.
#pragma once
#include <unordered_map>

#include "sim/core/service_guard.h"

namespace sim {

class BlockDevice;
class SimpleFileSystem;
class PciDevice;
class LoadFileDevice;

template <typename Object>
class InterfaceRegistry {
 public:
  void Add(const void* interface, Object& object) { map_[interface] = &object; }
  void Remove(const void* interface) { map_.erase(interface); }
  Object* Find(const void* interface) const {
    auto it = map_.find(interface);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<const void*, Object*> map_;
};

// One registry per protocol kind, so that an interface of one kind handed to a member of
// another is refused too.
struct DeviceInterfaces {
  InterfaceRegistry<BlockDevice> blockIo;
  InterfaceRegistry<BlockDevice> blockIo2;
  InterfaceRegistry<SimpleFileSystem> fileSystems;
  InterfaceRegistry<SimpleFileSystem> files;  // open EFI_FILE_PROTOCOL handles, by their file system
  InterfaceRegistry<PciDevice> pciIo;
  InterfaceRegistry<LoadFileDevice> loadFile;
};

// The active boot's registries; null when the boot has no devices.
DeviceInterfaces* ActiveDeviceInterfaces();

// Logs a member called with an interface pointer no device of the boot has.
void LogUnknownInterface(const char* service);

// Runs `body` with the device behind `This` inside GuardService.
template <auto Registry, typename Body>
EFI_STATUS WithDevice(const char* service, const void* This, Body&& body) {
  return GuardService(service, [&]() -> EFI_STATUS {
    DeviceInterfaces* interfaces = ActiveDeviceInterfaces();
    auto* device = interfaces != nullptr ? (interfaces->*Registry).Find(This) : nullptr;
    if (device == nullptr) {
      LogUnknownInterface(service);
      return EFI_INVALID_PARAMETER;
    }
    return body(*device);
  });
}

}  // namespace sim
