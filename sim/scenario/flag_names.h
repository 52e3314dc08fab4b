// Bit fields a scenario writes by name: the attributes of PCI devices, disk files, partitions
// and boot options, as names joined by "|" ("EMBEDDED_ROM | BUS_MASTER"), or as a number.
#pragma once
#include <span>
#include <string_view>

#include "sim/scenario/table_reader.h"
#include "uefi/base_types.h"

namespace sim::scenario {

struct FlagName {
  std::string_view name;      // as a scenario writes it: "EMBEDDED_ROM"
  std::string_view uefiName;  // the constant's own name, accepted as well: "EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM"
  UINT64 bit;
};

// Each name of `text` is one of `names`, by either spelling. Throws ValueError naming an
// unknown or empty one and listing the names.
UINT64 ParseFlagNames(std::string_view text, std::span<const FlagName> names);

// `key` as names, as an integer up to `max`, or as hex text ("0x8000000000000000", for the bits
// above a TOML integer); `fallback` when the table does not give it.
UINT64 ReadFlags(const TableReader& table, std::string_view key, std::span<const FlagName> names, UINT64 max,
                 UINT64 fallback);

}  // namespace sim::scenario
