#include "support/print/print.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "uefi/status.h"
#include "uefi/time.h"

namespace {

// Every argument occupies one 8-byte slot, so a row gives its arguments as raw slots; the
// engine decides how much of each slot it reads.
using Slots = std::array<UINT64, 4>;

template <typename T>
UINT64 Slot(const T* p) {
  return reinterpret_cast<UINT64>(p);
}

std::string Format8(const char* format, const Slots& a, UINTN size = 128) {
  std::vector<char> buffer(size + 8, '#');
  UINTN n = FormatWithFlags(buffer.data(), size, 0, format, a[0], a[1], a[2], a[3]);
  EXPECT_EQ(buffer[n], '\0') << format;
  EXPECT_EQ(std::strlen(buffer.data()), n) << format;
  for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "write past the buffer: " << format;
  return std::string(buffer.data(), n);
}

UINTN Count(UINTN flags, const void* format, const Slots& a) {
  return FormatWithFlags(nullptr, 0, flags | FmtCountOnly, format, a[0], a[1], a[2], a[3]);
}

const EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const EFI_TIME kMarch5 = {2024, 3, 5, 7, 9, 30, 0, 0, 0, 0, 0};
const UINT64 kMinus1 = 0xFFFFFFFFull;  // an int -1 as its slot's low 32 bits

struct ConversionCase {
  const char* format;
  Slots args;
  const char* expected;
};

const ConversionCase kConversions[] = {
    // Hexadecimal: upper case, X zero-pads to the width, x pads with blanks.
    {"%x", {255}, "FF"},
    {"%4x", {255}, "  FF"},
    {"%4X", {255}, "00FF"},
    {"%-4X|", {255}, "FF  |"},
    {"%x", {0x1000000FFull}, "FF"},  // only the slot's low 32 bits without 'l'
    {"%x", {kMinus1}, "FFFFFFFF"},   // negative int: its unsigned 32-bit value, no '-'
    {"%lx", {~0ull}, "FFFFFFFFFFFFFFFF"},
    {"%08X", {0x1234567890ull}, "34567890"},
    {"%+x", {10}, "+A"},
    // Signed and unsigned decimal.
    {"%d", {static_cast<UINT32>(-5)}, "-5"},
    {"%05d", {static_cast<UINT32>(-42)}, "-0042"},
    {"%5d", {42}, "   42"},
    {"%-5d|", {42}, "42   |"},
    {"%+d", {5}, "+5"},
    {"% d", {5}, " 5"},
    {"%+ d", {5}, "+5"},
    {"%+05d", {5}, "+0005"},
    {"%+.3d", {5}, "+005"},
    {"%,d", {1234567}, "1,234,567"},
    {"%,d", {123}, "123"},
    {"%,d", {static_cast<UINT32>(-1234)}, "-1,234"},
    {"%0,10d", {1234567}, " 1,234,567"},  // grouping drops zero-padding
    {"%,ld", {1000000000000ull}, "1,000,000,000,000"},
    {"%u", {kMinus1}, "4294967295"},
    {"%+u", {7}, "7"},
    {"%ld", {~0ull}, "-1"},
    {"%ld", {0x8000000000000000ull}, "-9223372036854775808"},
    {"%lu", {~0ull}, "18446744073709551615"},
    {"%d", {0x1FFFFFFFFull}, "-1"},  // low 32 bits, sign-extended
    {"%.0d", {0}, ""},
    {"%.0d|", {7}, "7|"},
    {"%d", {0}, "0"},
    {"%.4d", {42}, "0042"},
    {"%8.4d", {42}, "    0042"},
    {"%2d", {12345}, "12345"},  // a narrow width truncates nothing
    {"%*d", {6, 42}, "    42"},
    {"%.*d", {3, 7}, "007"},
    // Pointers: 64-bit hex, zero-padded only to a given width; sign and blank dropped.
    {"%p", {0xABCDEF0123ull}, "ABCDEF0123"},
    {"%16p", {0x1000}, "0000000000001000"},
    {"%+ p", {0x10}, "10"},
    // Strings and characters.
    {"%a", {Slot("hello")}, "hello"},
    {"%.3a", {Slot("abcdef")}, "abc"},
    {"%.5a", {Slot("ab")}, "   ab"},
    {"%6a", {Slot("ab")}, "    ab"},
    {"%-6a|", {Slot("ab")}, "ab    |"},
    {"[%a]", {Slot("")}, "[]"},
    {"%a", {0}, "<null string>"},
    {"%s", {Slot(u"wide")}, "wide"},
    {"%S", {0}, "<null string>"},
    {"%.2s", {Slot(u"wide")}, "wi"},
    {"%c%c", {'o', 0x10000 | 'k'}, "ok"},  // the low 16 bits of the slot
    {"%3c", {'x'}, "  x"},
    // GUIDs, times and statuses.
    {"%g", {Slot(&kGlobalVariableGuid)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"%g", {0}, "<null guid>"},
    {"%.8g", {Slot(&kGlobalVariableGuid)}, "8BE4DF61"},
    {"%t", {Slot(&kMarch5)}, "03/05/2024  07:09"},
    {"%t", {0}, "<null time>"},
    {"%r", {EFI_NOT_FOUND}, "Not Found"},
    {"%r", {EFI_SUCCESS}, "Success"},
    {"%r", {EFI_WARN_STALE_DATA}, "Warning Stale Data"},
    {"%r", {EFI_COMPROMISED_DATA}, "Compromised Data"},
    {"%r", {EfiErrorCode(29)}, "Reserved (29)"},
    {"%r", {EfiErrorCode(34)}, "00000022"},
    {"%r", {6}, "00000006"},
    {"%12r|", {EFI_NOT_FOUND}, "   Not Found|"},
    // Literal characters, line breaks and the end of the format.
    {"100%%", {}, "100%"},
    {"abc%", {}, "abc"},
    {"%-5", {}, ""},
    {"%y", {}, "y"},
    {"a\nb", {}, "a\r\nb"},
    {"a\n\rb", {}, "a\r\nb"},
    {"a\r\nb", {}, "a\r\nb"},
    {"a\rb", {}, "a\rb"},
    {"a%\nb", {}, "a\r\nb"},
};

TEST(FormatToBuffer, ConversionsProduceTheirText) {
  for (const auto& c : kConversions) {
    EXPECT_EQ(Format8(c.format, c.args), c.expected) << "format \"" << c.format << '"';
    // Count-only mode reports exactly the length of the same output.
    EXPECT_EQ(Count(0, c.format, c.args), std::strlen(c.expected)) << "format \"" << c.format << '"';
  }
}

// A '.' marks the precision as given; only digits or '*' after it change its value, which
// otherwise stays at its reset value of 1: one digit at least for numbers, one character at
// most for strings.
const ConversionCase kPrecisionAfterDot[] = {
    {"%.d", {0}, "0"},
    {"%.d", {42}, "42"},
    {"%.d", {static_cast<UINT32>(-5)}, "-5"},
    {"%+.d", {0}, "+0"},
    {"%.u", {0}, "0"},
    {"%.x", {0}, "0"},
    {"%.X", {0xAB}, "AB"},
    {"%.ld", {0}, "0"},
    {"%.p", {0}, "0"},
    {"%5.d", {0}, "    0"},
    {"%-5.d|", {0}, "0    |"},
    {"%05.d", {42}, "   42"},  // a given precision keeps the zero-pad flag from filling the width
    {"%.4.d", {42}, "0042"},   // a second '.' leaves the precision as it stands
    {"%.s", {Slot(u"wide")}, "w"},
    {"%.a", {Slot("abc")}, "a"},
    {"[%.a]", {Slot("")}, "[ ]"},  // padded in front up to the precision
    {"%.c", {'Q'}, "Q"},
    {"%.r", {EFI_NOT_FOUND}, "N"},
    // Digits or '*' after the '.' give the precision, 0 included.
    {"%.0d", {0}, ""},
    {"%.0x", {0}, ""},
    {"%.0d", {9}, "9"},
    {"%.0s|", {Slot(u"wide")}, "|"},
    {"%.*d", {0, 0}, ""},
    {"%.*d", {1, 0}, "0"},
    {"%.*a", {2, Slot("abc")}, "ab"},
};

TEST(FormatToBuffer, DotWithoutDigitsKeepsThePrecisionAtItsResetValue) {
  for (const auto& c : kPrecisionAfterDot) {
    EXPECT_EQ(Format8(c.format, c.args), c.expected) << "format \"" << c.format << '"';
    EXPECT_EQ(Count(0, c.format, c.args), std::strlen(c.expected)) << "format \"" << c.format << '"';
  }
}

TEST(FormatToBuffer, ReadsNativeArgumentsFromTheirSlots) {
  char buffer[64];
  FormatWithFlags(buffer, sizeof buffer, 0, "%d %u %x %ld %c %a", -7, -1, -2, -3LL, u'z', "s");
  EXPECT_STREQ(buffer, "-7 4294967295 FFFFFFFE -3 z s");
  // '*' takes a whole UINTN slot.
  FormatWithFlags(buffer, sizeof buffer, 0, "%*.*a|%-*d|", UINTN{5}, UINTN{2}, "abc", UINTN{4}, 1);
  EXPECT_STREQ(buffer, "   ab|1   |");
}

TEST(FormatToBuffer, CapsuleVariableNamesIntoSixteenBitBuffer) {
  CHAR16 name[12 + 4];
  std::fill(std::begin(name), std::end(name), u'#');
  EXPECT_EQ(FormatAsciiToUnicode(name, 24, "Capsule%4X", 100), 11u);
  EXPECT_EQ(std::u16string(name), u"Capsule0064");

  // An eight-digit value is cut at the buffer's 11 usable characters.
  EXPECT_EQ(FormatAsciiToUnicode(name, 24, "Capsule%4X", 0xFFFFFFFF), 11u);
  EXPECT_EQ(std::u16string(name), u"CapsuleFFFF");
  EXPECT_EQ(name[12], u'#');
}

TEST(FormatToBuffer, SixteenBitOutputKeepsWideCharactersAndWidensBytes) {
  CHAR16 out[32];
  // 16-bit format and string keep their high bytes; 8-bit text gets a zero high byte.
  EXPECT_EQ(FormatUnicode(out, sizeof out, u"\u00C4%s-%a-%c", u"\u20AC\u0141", "\xE9", u'\u03A9'), 7u);
  EXPECT_EQ(std::u16string(out), u"\u00C4\u20AC\u0141-\u00E9-\u03A9");

  // A 16-bit character whose low byte is a conversion letter is no conversion letter.
  EXPECT_EQ(FormatUnicode(out, sizeof out, u"%\u0164"), 1u);
  EXPECT_EQ(out[0], u'\u0164');

  // 8-bit output of 16-bit text keeps only the low bytes.
  char narrow[8];
  EXPECT_EQ(FormatWithFlags(narrow, sizeof narrow, FmtWideFormat, u"%s", u"\u0141A"), 2u);
  EXPECT_EQ(narrow[0], '\x41');
  EXPECT_EQ(narrow[1], 'A');
}

TEST(FormatToBuffer, OutputIsCutAtTheBufferEnd) {
  struct Case {
    const char* format;
    Slots args;
    UINTN size;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", {}, 1, ""},  // size 1: only the terminator
      {"abcdef", {}, 4, "abc"},
      {"%d", {123456}, 4, "123"},
      {"%10d", {5}, 4, "   "},
      {"ab\ncd", {}, 4, "ab\r"},
      {"%-8a|", {Slot("xy")}, 5, "xy  "},
      {"%.5a", {Slot("ab")}, 3, "  "},
      {"%g", {Slot(&kGlobalVariableGuid)}, 9, "8BE4DF61"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format8(c.format, c.args, c.size), c.expected) << c.format << " into " << c.size;
    // The count is that of the whole output, not of what fits.
    EXPECT_GE(Count(0, c.format, c.args), std::strlen(c.expected));
  }

  // 16-bit output: the cut falls on a character, and the terminator is two bytes.
  UINT8 wide[10];
  std::memset(wide, 0xAA, sizeof wide);
  EXPECT_EQ(FormatWithFlags(wide, 3, FmtWideOutput, "xyz"), 2u);
  const UINT8 expected[] = {'x', 0, 'y', 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(0, std::memcmp(wide, expected, sizeof wide));
}

TEST(FormatToBuffer, CountOnlyWritesNothingAndCountsEverything) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // With a buffer and a size the buffer is still not written; with size 0 it may be absent.
  EXPECT_EQ(FormatWithFlags(buffer, sizeof buffer, FmtCountOnly, "%a and %d", "twelve chars", 12345), 22u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(FormatWithFlags(nullptr, 0, FmtCountOnly | FmtWideFormat | FmtWideOutput, u"Pci(0x%x,0x%x)", 0x1F, 3), 13u);
  // A wide field counts every blank without writing or looping over them.
  EXPECT_EQ(Count(0, "%*d", {~0ull - 5, 1}), ~0ull - 5);
  EXPECT_EQ(Count(0, "%99999999999999999999999a", {Slot("x")}), ~0ull);
}

TEST(FormatToBuffer, RefusedCallsWriteNothingAndReturnZero) {
  std::string longFormat(FORMAT_LIMIT + 1, 'a');
  std::string limitFormat(FORMAT_LIMIT, 'a');
  struct Case {
    const char* what;
    bool withBuffer;
    UINTN size;
    UINTN flags;
    const char* format;
  };
  const Case cases[] = {
      {"null buffer", false, 16, 0, "x"},
      {"size 0", true, 0, 0, "x"},
      {"null format", true, 16, 0, nullptr},
      {"null format, count only", false, 0, FmtCountOnly, nullptr},
      {"size above the limit", true, FORMAT_LIMIT + 1, 0, "x"},
      {"size above the limit, count only", false, FORMAT_LIMIT + 1, FmtCountOnly, "x"},
      {"format above the limit", true, 16, 0, longFormat.c_str()},
      {"format above the limit, count only", false, 0, FmtCountOnly, longFormat.c_str()},
  };
  std::vector<char> buffer(FORMAT_LIMIT + 2, '#');
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWithFlags(c.withBuffer ? buffer.data() : nullptr, c.size, c.flags, c.format), 0u) << c.what;
    EXPECT_EQ(buffer[0], '#') << c.what;
  }

  // A 16-bit format is measured in 16-bit characters.
  std::u16string longWide(FORMAT_LIMIT + 1, u'a');
  EXPECT_EQ(FormatWithFlags(nullptr, 0, FmtCountOnly | FmtWideFormat, longWide.c_str()), 0u);

  // Exactly at the limits is accepted.
  EXPECT_EQ(FormatWithFlags(nullptr, 0, FmtCountOnly, limitFormat.c_str()), FORMAT_LIMIT);
  EXPECT_EQ(FormatWithFlags(buffer.data(), FORMAT_LIMIT, 0, "ok"), 2u);
}

TEST(FillChars, WritesCountCharactersUpToTheEnd) {
  UINT8 buffer[8];
  std::memset(buffer, 0, sizeof buffer);
  UINT8* end = buffer + 6;
  EXPECT_EQ(FillChars(buffer, end, 0, u'x', 1), buffer);
  EXPECT_EQ(FillChars(buffer, end, -3, u'x', 1), buffer);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(FillChars(buffer, end, 2, u'\u0141', 2), buffer + 4);
  const UINT8 wide[] = {0x41, 0x01, 0x41, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(buffer, wide, sizeof buffer));
  EXPECT_EQ(FillChars(buffer, end, 100, u'z', 1), end);
  const UINT8 narrow[] = {'z', 'z', 'z', 'z', 'z', 'z', 0, 0};
  EXPECT_EQ(0, std::memcmp(buffer, narrow, sizeof buffer));
}

}  // namespace
