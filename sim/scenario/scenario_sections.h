// The readers of the scenario's top-level tables, one file each, called in this order by the
// loader. Each reads its tables from the top-level reader into its part of the machine.
#pragma once
#include "sim/machine/machine.h"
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

}  // namespace sim::scenario
