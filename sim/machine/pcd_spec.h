// The platform configuration database a simulated machine starts every boot with.
#pragma once
#include <vector>

#include "uefi/base_types.h"

namespace sim {

enum class PcdType { Uint8, Uint16, Uint32, Uint64, Bool, Pointer };

struct PcdEntry {
  UINTN token = 0;
  PcdType type = PcdType::Uint8;
  UINT64 value = 0;          // the integer types and Bool (non-zero = TRUE)
  std::vector<UINT8> bytes;  // Pointer: the token's data
  bool operator==(const PcdEntry&) const = default;
};

struct PcdSpec {
  std::vector<PcdEntry> entries;
  bool operator==(const PcdSpec&) const = default;
};

}  // namespace sim
