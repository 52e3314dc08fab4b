// The input of `dxesim devpath`: device-path bytes written as hex, checked before any firmware
// code sees them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dxesim {

struct HexBytes {
  std::vector<uint8_t> bytes;
  std::string error;  // empty when the text was valid hex
};

// Hex digits in pairs; spaces, ':' and '-' may stand between bytes (not inside one).
HexBytes ParseHexBytes(std::string_view text);

// Empty when the bytes are one well-formed device path: every node at least 4 bytes long and
// inside the bytes, a file-path node ending in a NUL character, and the end-of-path node, of
// Length 4, as the last 4 bytes. Otherwise what is wrong, with its byte offset.
std::string DevicePathProblem(std::span<const uint8_t> bytes);

}  // namespace dxesim
