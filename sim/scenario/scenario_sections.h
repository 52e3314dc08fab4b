// The readers of the scenario's top-level tables, one file each, called in this order by the
// loader. Each reads its tables from the top-level reader into its part of the machine.
#pragma once
#include "sim/machine/machine.h"
#include "sim/scenario/device_keys.h"
#include "sim/scenario/table_reader.h"

namespace sim::scenario {

void ReadMachineTable(const TableReader& top, Machine& machine);    // [machine]
void ReadHardware(const TableReader& top, HardwareSpec& hardware);  // [hardware]
void ReadFirmwareVolumes(const TableReader& top, std::vector<FirmwareVolumeSpec>& volumes);
void ReadHobs(const TableReader& top, std::vector<HobSpec>& hobs);  // [[hob]]
void ReadPcds(const TableReader& top, PcdSpec& pcds);               // [[pcd]]
// [variable-limits], [efivars], [[variable]], [secure-boot], [[variable-fault]]
void ReadVariables(const TableReader& top, VariableSpec& variables);
void ReadAllocationFaults(const TableReader& top, AllocationFaultSpec& faults);  // [allocation-faults]
void ReadCryptoService(const TableReader& top, Machine& machine);                // [crypto-service]
// The devices, in this order so that disks and network devices find the PCI devices they sit
// behind; `paths` keeps any two of them from sharing a device path.
void ReadPciDevices(const TableReader& top, std::vector<PciDeviceSpec>& devices, DevicePathClaims& paths);
void ReadDisks(const TableReader& top, Machine& machine, DevicePathClaims& paths);           // [[disk]]
void ReadNetworkDevices(const TableReader& top, Machine& machine, DevicePathClaims& paths);  // [[network-device]]
void ReadFirmwareLoadFile(const TableReader& top, std::optional<FirmwareLoadFileSpec>& device);
// [[boot-option]] and [boot], after the devices they name and the variables they join.
void ReadBootOptions(const TableReader& top, Machine& machine);

}  // namespace sim::scenario
