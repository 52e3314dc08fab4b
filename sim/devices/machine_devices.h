// The devices of one boot: the machine's PCI devices, disks (with their partitions and file
// systems), network devices and firmware load-file device, laid out when the boot is made and
// published when the boot manager connects them (Connect): each on a handle of its own with
// its device path and protocols, parents before children. Until then no handle exists, as on a
// real platform before its boot manager connects the devices.
#pragma once
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/boot_log.h"
#include "sim/devices/device_interfaces.h"
#include "sim/devices/disk.h"
#include "sim/devices/load_file_device.h"
#include "sim/devices/pci_device.h"
#include "sim/machine/machine.h"

namespace sim {

class ProtocolDatabase;
class DeviceStateDirectory;

// What a published handle is, in the log's words.
struct DeviceHandleInfo {
  std::string what;      // "partition 1 of fixed disk \"ssd\""
  std::string source;    // the kind of image source: "pci-device", "fixed-disk", "removable-disk",
                         // "network", "firmware-load-file"
  std::string pathText;  // its device path as text
  std::string name;      // the disk's or device's name in the machine's description
};

// An option ROM image with the path the boot manager loads it by.
struct OptionRomLoad {
  const PciDevice* device = nullptr;
  const OptionRomImage* image = nullptr;
  std::vector<UINT8> path;  // PciRoot/.../Pci/Offset(start, end)
  std::string pathText;
  std::string name;  // names the image in the log
};

class MachineDevices {
 public:
  // Lays out every device; nothing is published. Throws std::invalid_argument for a
  // description the devices reject: a name missing or given twice, a disk or network device
  // behind a PCI device the machine lacks, two devices at one path, a partition GUID given
  // twice, and what Disk rejects. `machine` must outlive the devices.
  // Writable partitions keep their files in `state` (none: for the boot only).
  MachineDevices(const Machine& machine, ProtocolDatabase& protocols, BootLog* log, int bootIndex = 0,
                 const DeviceStateDirectory* state = nullptr);
  ~MachineDevices();
  MachineDevices(const MachineDevices&) = delete;
  MachineDevices& operator=(const MachineDevices&) = delete;

  // Publishes the devices, logging each; a second call publishes nothing. The PCI devices are
  // published at TPL_NOTIFY (when the boot has events), as a bus driver's enumeration adds
  // them: a notification of their protocols runs once all of them are there. An NVMe
  // controller's model is made here, on the active boot, and its pass-thru protocol installed
  // with the device's others. Throws std::logic_error when the protocol database refuses a
  // device, or an NVMe controller has no active boot to spend time in.
  void Connect();
  bool Connected() const { return connected_; }

  DeviceInterfaces& Interfaces() { return interfaces_; }
  const std::vector<std::unique_ptr<PciDevice>>& PciDevices() const { return pciDevices_; }
  const std::vector<std::unique_ptr<Disk>>& Disks() const { return disks_; }
  const std::vector<std::unique_ptr<LoadFileDevice>>& NetworkDevices() const { return networkDevices_; }
  // Null when the machine has none.
  LoadFileDevice* FirmwareLoadFile() const { return firmwareLoadFile_.get(); }
  // The PCI device of that name, for a controller whose own protocols go on its handle; null
  // when there is none.
  PciDevice* FindPciDevice(std::string_view name) const;
  // The NVMe controller of the PCI device of that name; null when there is no such device, it is
  // no controller, or the devices are not connected yet.
  NvmeController* FindNvmeController(std::string_view name) const;

  // Null for a handle that is no published device's.
  const DeviceHandleInfo* Describe(EFI_HANDLE handle) const;
  // The option ROM images of every PCI device, in the machine's order.
  std::vector<OptionRomLoad> OptionRomImages() const;

 private:
  // Installs the path and the protocols on a new handle, described before its first record.
  EFI_HANDLE Publish(const DevicePathBuilder& path, DeviceHandleInfo info,
                     std::initializer_list<std::pair<const EFI_GUID*, void*>> protocols);
  void ConnectPciDevices();
  void Log(std::string text, std::vector<LogField> fields);

  const Machine& machine_;
  ProtocolDatabase& protocols_;
  BootLog* log_;
  DeviceInterfaces interfaces_;
  std::vector<std::unique_ptr<PciDevice>> pciDevices_;
  std::vector<std::unique_ptr<Disk>> disks_;
  std::vector<std::unique_ptr<LoadFileDevice>> networkDevices_;
  std::unique_ptr<LoadFileDevice> firmwareLoadFile_;
  std::vector<std::unique_ptr<std::vector<UINT8>>> paths_;  // the published device paths
  std::map<EFI_HANDLE, DeviceHandleInfo> handles_;
  bool connected_ = false;
};

}  // namespace sim
