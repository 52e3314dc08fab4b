// Files a scenario gives either as a driver image of the build (`driver = "BoardConfigDriver"`)
// or as bytes (`data`): the files of firmware volumes and of the firmware load-file device.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/table_reader.h"
#include "uefi/base_types.h"

namespace sim::scenario {

// The file's image: exactly one of `driver` and `data` is required. Nothing when it names a
// driver the build lacks and the environment leaves such drivers out; an error otherwise.
std::optional<std::vector<UINT8>> ReadDriverOrData(const TableReader& file);

// What names the file in the log when its table gives no name: the driver's name, else the data
// file's name, else "".
std::string DefaultDisplayName(const TableReader& file);

}  // namespace sim::scenario
