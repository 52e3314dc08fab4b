// What the device tables of a scenario share: their names, the PCI controller a device sits
// behind, strings that become CHAR16 strings, and the paths the devices take, of which no two
// may be the same.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devices/device_path_builder.h"
#include "sim/machine/machine.h"
#include "sim/scenario/table_reader.h"
#include "uefi/base_types.h"

namespace sim::scenario {

// The names of one kind of device, each given once.
class DeviceNames {
 public:
  // The table's required `name`: not empty, and no other table of its kind has it.
  std::string Read(const TableReader& table);

 private:
  std::map<std::string, std::string> owners_;  // name -> the table that gave it ("disk[0]")
};

// `key` as a string that the firmware stores as a CHAR16 string, where a U+0000 would end it
// early; nothing when the table does not give it.
std::optional<std::string> ReadStoredText(const TableReader& table, std::string_view key);

// `controller`: the name of a PCI device of the machine, or "" when the table does not give it.
std::string ReadController(const TableReader& table, const Machine& machine);

// The device paths the devices read so far sit at, so that no two devices share one: a path
// lookup would find only one of them.
class DevicePathClaims {
 public:
  // Throws, at the table, for a path another device has.
  void Claim(const TableReader& table, const DevicePathBuilder& path);

 private:
  std::map<std::vector<UINT8>, std::string> owners_;  // path -> the table of its device
};

}  // namespace sim::scenario
