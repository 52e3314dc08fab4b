/*
 * Turns hex text into bytes and checks that they hold a bounded device path, walking it node by
 * node up to the end-of-path node. Both functions stop at the first problem and describe it in a
 * string, where empty means success. Positions in hex text count characters from 1, while offsets
 * in a path count bytes from 0.
 */
#include "tools/dxesim/devpath_input.h"

#include <cstdio>

#include "platform/unaligned.h"
#include "sim/runtime/hex_digit.h"
#include "tools/dxesim/devpath_escape.h"
#include "uefi/device_path.h"

namespace dxesim {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-'; }

std::string Hex2(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", v);
  return s;
}

constexpr size_t kHeaderLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);

}  // namespace

// On an error, `bytes` may still hold what was parsed before it, so callers look at `error` first.
HexBytes ParseHexBytes(std::string_view text) {
  HexBytes out;
  int high = -1;  // the first digit of a byte, while its second is awaited
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsSeparator(c)) {
      // "7F FF" passes because no digit is pending at the space; "7 F" fails at position 2.
      if (high >= 0) {
        out.error = "a separator at position " + std::to_string(i + 1) + " splits a byte";
        return out;
      }
      continue;
    }
    int v = sim::HexDigitValue(c);
    if (v < 0) {
      out.error = "'" + EscapeArgument(std::string_view(&c, 1)) + "' at position " + std::to_string(i + 1) +
                  " is not a hex digit";
      return out;
    }
    if (high < 0) {
      high = v;
    } else {
      // For "7F", high is 7 and v is 15, which gives 0x7F.
      out.bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) {
    out.error = "odd number of hex digits: the last byte has one digit";
  } else if (out.bytes.empty()) {
    out.error = "no bytes";
  }
  return out;
}

std::string DevicePathProblem(std::span<const uint8_t> bytes) {
  size_t offset = 0;
  for (;;) {
    std::string at = "at offset " + std::to_string(offset);
    // Cannot wrap: a step is taken only when Length is at most `left`, so offset never passes the
    // size. Empty input ends at the next line.
    size_t left = bytes.size() - offset;
    if (left == 0) return "no end-of-path node (7F FF 04 00) within the " + std::to_string(bytes.size()) + " bytes";
    if (left < kHeaderLength) {
      return "the bytes end inside the node header " + at + " (" + std::to_string(left) + " of 4 bytes)";
    }
    uint8_t type = bytes[offset];
    uint8_t subType = bytes[offset + 1];
    size_t length = ReadUnaligned16(&bytes[offset + 2]);
    std::string node = "node " + at + " (type " + Hex2(type) + ", subtype " + Hex2(subType) + ")";
    // Besides being malformed, a Length of 0 would leave offset where it is and the loop would
    // never end.
    if (length < kHeaderLength) return node + " has Length " + std::to_string(length) + ", below 4";
    if (length > left) {
      return node + " has Length " + std::to_string(length) + " but only " + std::to_string(left) +
             " bytes are left";
    }
    if (type == END_DEVICE_PATH_TYPE && subType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      if (length != END_DEVICE_PATH_LENGTH) return "end-of-path node " + at + " has Length " + std::to_string(length) + ", not 4";
      return {};  // the path ends here; bytes after it (say, a load option's data) are not read
    }
    // Reads the last two bytes of the node, which the checks above have placed inside the bytes. A
    // file-path node of Length 4 has no text, so this reads its Length field, 4, and the node is
    // refused as well.
    if (type == MEDIA_DEVICE_PATH && subType == MEDIA_FILEPATH_DP && ReadUnaligned16(&bytes[offset + length - 2]) != 0) {
      return "file-path " + node + " does not end in a NUL character";
    }
    offset += length;
  }
}

}  // namespace dxesim
