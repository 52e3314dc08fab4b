/*
 * Converts between UTF-16 and UTF-8 one code point at a time, keeping no state between calls. The
 * three functions that read UTF-16 share a loop in which NextUtf16 takes a code point and
 * AppendUtf8 writes it; they differ in whether an unpaired surrogate ends the call or becomes
 * U+FFFD. The way back decodes and checks UTF-8 in a loop of its own.
 */
#include "sim/runtime/utf16.h"

#include <cstdio>

namespace sim {
namespace {

// Does no checking: callers pass code points up to 0x10FFFF that are not surrogates. U+20AC takes
// three bytes, E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at text[i], advancing i; nothing for an unpaired surrogate.
std::optional<char32_t> NextUtf16(std::u16string_view text, size_t& i) {
  const char16_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // The end is tested before text[i] is read. On failure i has passed only the first unit, so the
  // next one is decoded on its own.
  if (c > 0xDBFF || i == text.size() || text[i] < 0xDC00 || text[i] > 0xDFFF) return std::nullopt;
  const char16_t low = text[i++];
  // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((char32_t{c} - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = NextUtf16(text, i);
    if (!c) return std::nullopt;
    AppendUtf8(out, *c);
  }
  return out;
}

std::string Utf16ToDisplay(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    std::optional<char32_t> c = NextUtf16(text, i);
    // One bad unit gives one U+FFFD: D800 0041 becomes U+FFFD and "A".
    if (!c) i = at + 1;
    AppendUtf8(out, c.value_or(0xFFFD));
  }
  return out;
}

std::string Utf16ToPrintable(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    std::optional<char32_t> c = NextUtf16(text, i);
    if (!c) i = at + 1;
    const char32_t code = c.value_or(0xFFFD);
    char escaped[8];
    if (code < 0x20 || code == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(code));
      out += escaped;
    } else if (code >= 0x80 && code < 0xA0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(code));
      out += escaped;
    } else if (code == U'\\') {
      // Doubled so that a backslash in the name cannot pass for the start of an escape.
      out += "\\\\";
    } else {
      AppendUtf8(out, code);
    }
  }
  return out;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    char32_t c;
    if (lead < 0x80) {
      extra = 0, c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cont & 0x3F);
    }
    // Smallest value that needs each length, indexed by extra. C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += extra + 1;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace sim
