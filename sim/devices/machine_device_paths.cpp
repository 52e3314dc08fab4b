/*
 * Builds device paths as plain functions of the machine's description, with no state kept between
 * calls. Disk and network paths start at a controller's PCI path and gain one node for the device;
 * a partition adds its hard-drive node, and a file adds a file-path node. A file path lays the
 * disk out afresh to find the partition's extent.
 */
#include "sim/devices/machine_device_paths.h"

#include <stdexcept>
#include <string>

#include "sim/devices/pci_device.h"
#include "sim/runtime/utf16.h"
#include "uefi/guids.h"

namespace sim {
namespace {

// Where a controller sits that the machine does not describe as a PCI device.
constexpr PciNodeSpec kDefaultSataController = {0x17, 0};
constexpr PciNodeSpec kDefaultUsbController = {0x14, 0};
constexpr PciNodeSpec kDefaultNetworkController = {0x1F, 6};

// Gives the first match, as a pointer into the machine's own vector: it holds until that vector
// changes.
template <typename Spec>
const Spec* FindNamed(const std::vector<Spec>& specs, std::string_view name) {
  for (const Spec& spec : specs)
    if (spec.name == name) return &spec;
  return nullptr;
}

// The fallback applies just to an element that names no controller; a name that is not found
// throws instead of quietly landing on the default. `who` goes into that message.
DevicePathBuilder ControllerPath(const Machine& machine, const std::string& controller, PciNodeSpec fallback,
                                 const std::string& who) {
  if (controller.empty()) return PciDevicePath(PciPathSpec{0, {}, fallback});
  const PciDeviceSpec* pci = FindPciDevice(machine, controller);
  if (pci == nullptr)
    throw std::invalid_argument(who + " sits behind the PCI device \"" + controller + "\", which the machine lacks");
  return PciDevicePath(pci->path);
}

}  // namespace

const PciDeviceSpec* FindPciDevice(const Machine& machine, std::string_view name) {
  return FindNamed(machine.pciDevices, name);
}
const DiskSpec* FindDisk(const Machine& machine, std::string_view name) { return FindNamed(machine.disks, name); }
const NetworkDeviceSpec* FindNetworkDevice(const Machine& machine, std::string_view name) {
  return FindNamed(machine.networkDevices, name);
}

DevicePathBuilder DiskDevicePath(const Machine& machine, const DiskSpec& disk) {
  const std::string who = "disk \"" + disk.name + "\"";
  DiskInterface interface = disk.interface;
  // An interface left at Default follows the kind of disk: a removable one goes to USB, a fixed
  // one to SATA.
  if (interface == DiskInterface::Default) interface = disk.removable ? DiskInterface::Usb : DiskInterface::Sata;
  if (interface == DiskInterface::Sata) {
    DevicePathBuilder path = ControllerPath(machine, disk.controller, kDefaultSataController, who);
    path.Sata(disk.port, 0xFFFF, 0);
    return path;
  }
  // The USB node's port is one byte: without this check, port 256 would be cast to 0 and share a
  // path with port 0.
  if (disk.port > 0xFF) throw std::invalid_argument(who + ": USB port " + std::to_string(disk.port) + " (0 to 255)");
  DevicePathBuilder path = ControllerPath(machine, disk.controller, kDefaultUsbController, who);
  path.Usb(static_cast<UINT8>(disk.port), 0);
  return path;
}

DevicePathBuilder HardDriveNode(const DiskLayout& layout, size_t index) {
  const PartitionExtent& extent = layout.partitions.at(index);
  DevicePathBuilder node;
  // The node counts partitions from 1, so index 0 is written as partition 1.
  node.HardDrive(static_cast<UINT32>(index + 1), extent.start, extent.blocks, extent.uniqueGuid);
  return node;
}

DevicePathBuilder PartitionDevicePath(const Machine& machine, const DiskSpec& disk, const DiskLayout& layout,
                                      size_t index) {
  DevicePathBuilder path = DiskDevicePath(machine, disk);
  path.Append(HardDriveNode(layout, index));
  return path;
}

DevicePathBuilder NetworkDevicePath(const Machine& machine, const NetworkDeviceSpec& device) {
  DevicePathBuilder path =
      ControllerPath(machine, device.controller, kDefaultNetworkController, "network device \"" + device.name + "\"");
  path.Mac(device.macAddress, device.ifType);
  return path;
}

DevicePathBuilder FirmwareLoadFileDevicePath() {
  DevicePathBuilder path;
  path.VendorMedia(FwLoadFileVendorGuid);
  return path;
}

DevicePathBuilder DiskFilePath(const Machine& machine, std::string_view diskName, UINT32 partition,
                               std::string_view file, bool shortForm) {
  const DiskSpec* disk = FindDisk(machine, diskName);
  if (disk == nullptr) throw std::invalid_argument("the machine has no disk \"" + std::string(diskName) + "\"");
  const DiskLayout layout = LayOutDisk(*disk);
  // Zero is refused here because `partition - 1` below is unsigned and would wrap to 4294967295.
  if (partition == 0 || partition > layout.partitions.size())
    throw std::invalid_argument("disk \"" + disk->name + "\" has no partition " + std::to_string(partition));
  auto name = Utf8ToUtf16(file);
  if (!name || name->empty())
    throw std::invalid_argument("\"" + std::string(file) + "\" names no file of disk \"" + disk->name + "\"");
  // Slashes are turned before the leading one is looked for: "/EFI/a.efi" becomes "\EFI\a.efi" and
  // gains nothing more, while "EFI/a.efi" still gets its first backslash.
  for (char16_t& c : *name)
    if (c == u'/') c = u'\\';
  if (name->front() != u'\\') name->insert(name->begin(), u'\\');
  DevicePathBuilder path =
      shortForm ? HardDriveNode(layout, partition - 1) : PartitionDevicePath(machine, *disk, layout, partition - 1);
  path.FilePath(*name);
  return path;
}

}  // namespace sim
