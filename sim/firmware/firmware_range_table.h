// The firmware range table as the earlier boot phase hands it over: the data of its GUID HOB
// (FirmwareRangeTableGuid), laid out from a machine's description with the volumes it names
// placed where the boot laid them out.
#pragma once
#include <vector>

#include "sim/firmware/firmware_volumes.h"
#include "sim/machine/hob_spec.h"

namespace sim {

// What follows the GUID HOB's 24-byte header: the four 32-bit words (the record size second,
// the stride third), then each record at its stride. `extentOf` says where a named volume lies;
// a record naming a volume it does not know throws std::invalid_argument.
// Throws std::invalid_argument as well when the table would not fit a HOB.
std::vector<UINT8> FirmwareRangeTableData(const FirmwareRangeTableHobSpec& table, const VolumeLocator& extentOf);

}  // namespace sim
