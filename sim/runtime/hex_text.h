// Numbers and bytes in hex as the simulator writes them in log records, reports and messages.
#pragma once
#include <cstdio>
#include <span>
#include <string>

#include "uefi/base_types.h"

namespace sim {

// "0x0F", "0x00000001": upper-case digits, at least `digits` of them (a register as wide as it is).
inline std::string HexText(UINT64 value, int digits = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// "0x7f3a2c0010": lower-case digits, as addresses are written.
inline std::string LowerHexText(UINT64 value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

enum class HexCase { Lower, Upper };

// Two digits a byte, in order, without a prefix: digests, certificates, variable data.
inline std::string HexBytes(std::span<const UINT8> bytes, HexCase letters = HexCase::Lower) {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (UINT8 b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace sim
