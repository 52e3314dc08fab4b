/*
 * Converts the two text forms of a data value, hex digits and UTF-8 text, into bytes. Both
 * converters work alone and throw ValueError, which names no scenario key, so the caller has to
 * add the place.
 */
#include "sim/scenario/data_value.h"

#include <string>

#include "sim/runtime/hex_digit.h"
#include "sim/runtime/utf16.h"
#include "sim/scenario/scenario_error.h"

namespace sim::scenario {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::vector<UINT8> DecodeHex(std::string_view text) {
  std::vector<UINT8> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    // White space may stand between pairs but not inside one: "A0 f f" fails at character 5, the
    // space after the first f, while "A0 f" ends in a lone digit.
    const int high = HexDigitValue(text[i]);
    const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      const size_t bad = high < 0 ? i : i + 1;
      std::string what = "a lone digit at the end";
      if (bad < text.size()) {
        const bool ascii = static_cast<unsigned char>(text[bad]) < 0x80;
        what = (ascii ? "\"" + std::string(1, text[bad]) + "\"" : std::string("a non-ASCII character")) +
               " at character " + std::to_string(bad + 1);
      }
      throw ValueError("expected pairs of hex digits, found " + what);
    }
    bytes.push_back(static_cast<UINT8>(high << 4 | low));
    i += 2;
  }
  return bytes;
}

std::vector<UINT8> Utf16LeBytes(std::string_view utf8) {
  const std::optional<std::u16string> units = Utf8ToUtf16(utf8);
  if (!units) throw ValueError("expected UTF-8 text");  // TOML strings always are
  std::vector<UINT8> bytes;
  bytes.reserve(units->size() * 2);
  for (char16_t unit : *units) {
    // Low byte first: "A" becomes 41 00. A character outside the basic plane gives two units, so
    // four bytes.
    bytes.push_back(static_cast<UINT8>(unit & 0xFF));
    bytes.push_back(static_cast<UINT8>(unit >> 8));
  }
  return bytes;
}

}  // namespace sim::scenario
