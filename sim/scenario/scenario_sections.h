// The readers of the scenario's top-level tables, one file each, called in this order by the
// loader. Each reads its tables from the top-level reader into its part of the machine.
#pragma once
#include <span>

#include "sim/machine/machine.h"
#include "sim/scenario/device_keys.h"
#include "sim/scenario/table_reader.h"

namespace sim::scenario {

void ReadMachineTable(const TableReader& top, Machine& machine);    // [machine]
void ReadHardware(const TableReader& top, HardwareSpec& hardware);  // [hardware]
void ReadFirmwareVolumes(const TableReader& top, std::vector<FirmwareVolumeSpec>& volumes);
// [[hob]]; the HOBs that describe firmware volumes may name one of `volumes`.
void ReadHobs(const TableReader& top, std::span<const FirmwareVolumeSpec> volumes, std::vector<HobSpec>& hobs);
void ReadPcds(const TableReader& top, PcdSpec& pcds);  // [[pcd]]
// [variable-limits], [efivars], [[variable]], [secure-boot], [[variable-fault]]
void ReadVariables(const TableReader& top, VariableSpec& variables);
void ReadAllocationFaults(const TableReader& top, AllocationFaultSpec& faults);  // [allocation-faults]
void ReadCryptoService(const TableReader& top, Machine& machine);                // [crypto-service]
// Read by ReadHardware from its table: [hardware.embedded-controller], [hardware.sideband-bridge]
// with its [[hardware.sideband-bridge.message]], [[hardware.gpio-pad]] (after the PCH's
// identity, which decides the pads the silicon has) and [[hardware.sideband]] (after the pads,
// whose registers it may not set again).
void ReadEmbeddedController(const TableReader& hardware, EmbeddedControllerSpec& controller);
void ReadSidebandBridge(const TableReader& hardware, SidebandBridgeSpec& bridge);
void ReadGpioPads(const TableReader& hardware, HardwareSpec& spec);
// The PCH's device ID: a function described at 31:0 replaces the pch- keys.
UINT16 PchDeviceIdOf(const HardwareSpec& spec);
void ReadSidebandRegisters(const TableReader& hardware, HardwareSpec& spec);
// [[volatile-variable]], after ReadVariables: none may share a key with a non-volatile one.
void ReadVolatileVariables(const TableReader& top, VariableSpec& variables);
void ReadExternalImages(const TableReader& top, std::vector<ExternalImageSpec>& images);  // [[external-image]]
void ReadOutside(const TableReader& top, OutsideComponentsSpec& outside);                 // [outside]

// The devices, in this order so that disks and network devices find the PCI devices they sit
// behind; `paths` keeps any two of them from sharing a device path.
void ReadPciDevices(const TableReader& top, std::vector<PciDeviceSpec>& devices, DevicePathClaims& paths);
// A [[pci-device]]'s [pci-device.nvme] with its [pci-device.nvme.get-features] and
// [pci-device.nvme.set-features].
void ReadNvmeController(const TableReader& device, std::optional<NvmeControllerSpec>& controller);
void ReadDisks(const TableReader& top, Machine& machine, DevicePathClaims& paths);           // [[disk]]
void ReadNetworkDevices(const TableReader& top, Machine& machine, DevicePathClaims& paths);  // [[network-device]]
void ReadFirmwareLoadFile(const TableReader& top, std::optional<FirmwareLoadFileSpec>& device);
// [[boot-option]] and [boot], after the devices they name and the variables they join.
void ReadBootOptions(const TableReader& top, Machine& machine);
void ReadFmpDevices(const TableReader& top, CapsulePlatformSpec& platform);       // [[fmp-device]]
void ReadCapsuleHandlers(const TableReader& top, CapsulePlatformSpec& platform);  // [[capsule-handler]]
void ReadCapsulePlatform(const TableReader& top, CapsulePlatformSpec& platform);  // [capsule-platform]

// Parts of the readers above, in files of their own.
// A [[firmware-volume]]'s place in the boot: path-form, unpacked-from, install-phase, length.
void ReadVolumePlacement(const TableReader& table, FirmwareVolumeSpec& volume);
// Once every volume is read: each unpacked-from names a volume, and no chain of them loops.
void CheckVolumeParents(const TableReader& top, std::span<const FirmwareVolumeSpec> volumes);
// [[hob]] type = "firmware-range-table" and its [[hob.record]]s.
FirmwareRangeTableHobSpec ReadFirmwareRangeTable(const TableReader& table, std::span<const FirmwareVolumeSpec> volumes);

}  // namespace sim::scenario
