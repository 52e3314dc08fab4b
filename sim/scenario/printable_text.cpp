/*
 * Copies text byte by byte, escaping those below 0x20 and 0x7F: a newline becomes \x0A. Bytes from
 * 0x80 up pass unchanged, so UTF-8 letters survive.
 */
#include "sim/scenario/printable_text.h"

#include <cstdio>

namespace sim::scenario {

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    // Backslash, x, two digits and the closing null.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
  }
  return out;
}

}  // namespace sim::scenario
