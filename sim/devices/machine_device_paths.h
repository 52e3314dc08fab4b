// The device paths of a machine's devices, computed from its description alone: the boot gives
// them to the devices it publishes, and boot options written before any boot name the same
// paths. Each function throws std::invalid_argument for an element that names a PCI controller,
// disk, partition or device the machine lacks.
#pragma once
#include <string_view>

#include "sim/devices/device_path_builder.h"
#include "sim/devices/disk_layout.h"
#include "sim/machine/machine.h"

namespace sim {

const PciDeviceSpec* FindPciDevice(const Machine& machine, std::string_view name);
const DiskSpec* FindDisk(const Machine& machine, std::string_view name);
const NetworkDeviceSpec* FindNetworkDevice(const Machine& machine, std::string_view name);

// The controller's PCI path, then Sata(port,0xFFFF,0) or USB(port,0).
DevicePathBuilder DiskDevicePath(const Machine& machine, const DiskSpec& disk);
// The partition's hard-drive node alone: entry `index` (from 0) of the disk's table.
DevicePathBuilder HardDriveNode(const DiskLayout& layout, size_t index);
// The disk's path, then the partition's hard-drive node.
DevicePathBuilder PartitionDevicePath(const Machine& machine, const DiskSpec& disk, const DiskLayout& layout,
                                      size_t index);
// The controller's PCI path, then MAC(address, IfType).
DevicePathBuilder NetworkDevicePath(const Machine& machine, const NetworkDeviceSpec& device);
// Vendor(FwLoadFileVendorGuid), the first node of every firmware load-file path.
DevicePathBuilder FirmwareLoadFileDevicePath();

// A disk file's path: the partition's full path or, `shortForm`, the path from its hard-drive
// node on, then one file-path node with `file` (`/` read as `\`, a leading `\` added).
// `partition` counts from 1, as the hard-drive node does.
DevicePathBuilder DiskFilePath(const Machine& machine, std::string_view disk, UINT32 partition, std::string_view file,
                               bool shortForm);

}  // namespace sim
