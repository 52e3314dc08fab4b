// Register values and addresses as the hardware models write them in log records: "0x0F",
// "0x00000001", with as many upper-case digits as the register is wide.
#pragma once
#include <cstdio>
#include <string>

#include "uefi/base_types.h"

namespace sim {

inline std::string HexText(UINT64 value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace sim
