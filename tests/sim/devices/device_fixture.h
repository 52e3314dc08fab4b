// A boot of a machine with devices, connected as the boot manager connects them, whose
// protocols the tests call through the system table as a driver would.
#pragma once
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/devices/machine_devices.h"
#include "sim/machine/machine.h"
#include "uefi/protocols/device_path.h"

namespace sim::test {

inline std::vector<UINT8> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline DiskFileSpec File(std::string path, std::string_view content) {
  DiskFileSpec file;
  file.path = std::move(path);
  file.bytes = Bytes(content);
  file.attributes = 0x20;  // EFI_FILE_ARCHIVE
  return file;
}

// A fixed disk "ssd" with an EFI system partition of three files and an empty directory, and a
// data partition without
// a file system; and a removable disk "usb" with one file.
inline Machine DiskMachine(UINT32 blockSize = 512) {
  Machine machine;
  machine.name = "device test machine";
  DiskSpec ssd;
  ssd.name = "ssd";
  ssd.blockSize = blockSize;
  PartitionSpec esp;
  esp.name = "EFI system partition";
  esp.volumeLabel = "ESP";
  esp.files = {File("\\EFI\\BOOT\\BOOTX64.EFI", "boot loader"), File("/EFI/Vendor/grubx64.efi", "second stage"),
               File("\\startup.nsh", "echo hi"), File("\\EFI\\UpdateCapsule\\", "")};
  PartitionSpec data;
  data.name = "data";
  data.typeGuid = {0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};
  data.fileSystem = false;
  data.sizeBytes = 3 << 20;
  ssd.partitions = {esp, data};
  machine.disks.push_back(ssd);

  DiskSpec usb;
  usb.name = "usb";
  usb.removable = true;
  usb.port = 3;
  PartitionSpec stick;
  stick.name = "stick";
  stick.files = {File("\\EFI\\BOOT\\BOOTX64.EFI", "usb loader")};
  usb.partitions = {stick};
  machine.disks.push_back(usb);
  return machine;
}

struct DeviceBoot {
  explicit DeviceBoot(Machine m, bool connect = true)
      : machine(std::move(m)), boot(BootBuilder(machine).UseLog(log).Build()) {
    if (connect) devices().Connect();
  }

  EFI_BOOT_SERVICES* bs() { return boot.SystemTable()->BootServices; }
  MachineDevices& devices() { return *boot.Devices(); }

  template <typename Protocol>
  Protocol* Get(EFI_HANDLE handle, const EFI_GUID& guid) {
    void* interface = nullptr;
    EFI_GUID g = guid;
    if (bs()->HandleProtocol(handle, &g, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<Protocol*>(interface);
  }

  // The handle carrying `guid` whose path is the longest prefix of `path`.
  EFI_HANDLE Locate(const EFI_GUID& guid, std::vector<UINT8> path) {
    EFI_GUID g = guid;
    auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
    EFI_HANDLE handle = nullptr;
    if (bs()->LocateDevicePath(&g, &remaining, &handle) != EFI_SUCCESS) return nullptr;
    return handle;
  }

  EFI_STATUS LoadByPath(std::vector<UINT8> path, BOOLEAN bootPolicy, EFI_HANDLE* image) {
    return bs()->LoadImage(bootPolicy, boot.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                           nullptr, 0, image);
  }

  std::string Log(std::string_view category) const {
    std::string text;
    for (const auto& e : log.Entries(category)) text += e.text + "\n";
    return text;
  }

  Machine machine;
  BootLog log;
  AssembledBoot boot;
};

}  // namespace sim::test
