#include "tools/dxesim/devpath_escape.h"

#include <cstdio>
#include <iterator>

#include "sim/runtime/utf16.h"

namespace dxesim {
namespace {

struct CodePointRange {
  char32_t first, last;
};

// Characters that are not shown as themselves: controls, line and paragraph separators,
// invisible format characters and text-direction controls, surrogates, noncharacters
// (besides the U+xFFFE and U+xFFFF of every plane). Ascending, without overlap.
//  first     last
constexpr CodePointRange kNotPrintable[] = {
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x009F},    // DEL, C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x061C, 0x061C},    // Arabic letter mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner, joiner; left-to-right and right-to-left marks
    {0x2028, 0x202E},    // line and paragraph separators; direction embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, direction isolates, deprecated format
    {0xD800, 0xDFFF},    // surrogates (reached only when not part of a pair)
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0000, 0xE0FFF},  // tags, variation selectors supplement
};
static_assert(std::size(kNotPrintable) == 15);

bool IsPrintable(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE, U+xFFFF
  for (const CodePointRange& r : kNotPrintable) {
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

void AppendEscape(std::string& out, char32_t c) {
  char text[16];
  if (c <= 0xFF) {
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
  } else {
    std::snprintf(text, sizeof text, "\\U%08X", static_cast<unsigned>(c));
  }
  out += text;
}

// The short escapes; null for a character that has none.
const char* NamedEscape(char32_t c) {
  switch (c) {
    case u'\\':
      return "\\\\";
    case u'\n':
      return "\\n";
    case u'\r':
      return "\\r";
    case u'\t':
      return "\\t";
    default:
      return nullptr;
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string EscapeDevicePathText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Printable characters are passed on in runs, each run valid UTF-16 (lone surrogates are
  // escaped), and converted to UTF-8 at once.
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    size_t units = 1;
    char32_t c = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    const char* named = NamedEscape(c);
    if (named != nullptr || !IsPrintable(c)) {
      out += sim::Utf16ToDisplay(text.substr(run, i - run));
      if (named != nullptr) {
        out += named;
      } else {
        AppendEscape(out, c);
      }
      run = i + units;
    }
    i += units;
  }
  out += sim::Utf16ToDisplay(text.substr(run));
  return out;
}

std::string EscapeArgument(std::string_view argument) {
  std::string out;
  out.reserve(argument.size());
  for (char ch : argument) {
    const auto byte = static_cast<unsigned char>(ch);
    if (const char* named = NamedEscape(byte); named != nullptr) {
      out += named;
    } else if (ch == '"') {
      out += "\\\"";
    } else if (byte < 0x20 || byte >= 0x7F) {
      AppendEscape(out, byte);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace dxesim
