// The text of a device path as the log shows it: the drivers' own conversion (DevicePathText),
// with the addresses of a memory-mapped node named as AddressNamer names them when it knows them
// (MemoryMapped(0xB,DXE volume+0x0,DXE volume+0x5afff) for a volume's memory), so that a log
// reads the same from run to run. Only the text changes: the path the drivers see keeps the
// real host addresses.
#pragma once
#include <span>
#include <string>

#include "sim/core/boot.h"
#include "uefi/base_types.h"

namespace sim {

// As DevicePathText; `whenUnreadable` for a path without an end node or with a malformed node.
std::string LoggedPathText(const Boot& boot, std::span<const UINT8> path, const std::string& whenUnreadable);

}  // namespace sim
