// Hexadecimal text as the report counters hold it.
#include <gtest/gtest.h>

#include <string>

#include "capsule_update/hex_string.h"
#include "uefi/status.h"

namespace {

struct HexCase {
  // Doubles as the test's name, so it must be unique and free of spaces.
  const char* name;
  std::u16string text;
  EFI_STATUS status;
  UINT64 value;
};

// Digits are hexadecimal with or without a prefix: 0064 is 6 * 16 + 4 = 100. An x is part of a
// prefix only after a zero, so x1F stops at once with 0. Sixteen F digits fill 64 bits; a
// seventeenth overflows and leaves the maximum as the value.
const HexCase kHexCases[] = {
    {"ReportNumber", u"0064", EFI_SUCCESS, 100},
    {"PrefixedAfterAZero", u"0x1F", EFI_SUCCESS, 31},
    {"UpperCasePrefix", u"0X1f", EFI_SUCCESS, 31},
    {"PrefixWithoutZero", u"x1F", EFI_SUCCESS, 0},
    {"LeadingBlank", u" 7", EFI_SUCCESS, 7},
    {"LeadingTabsAndZeros", u"\t\t000aB", EFI_SUCCESS, 0xAB},
    {"StopsAtTheFirstOtherCharacter", u"12G4", EFI_SUCCESS, 0x12},
    {"Empty", u"", EFI_SUCCESS, 0},
    {"SixteenDigits", u"FFFFFFFFFFFFFFFF", EFI_SUCCESS, ~0ull},
    {"SeventeenDigitsOverflow", u"FFFFFFFFFFFFFFFFF", EFI_UNSUPPORTED, ~0ull},
    {"LeadingZerosDoNotOverflow", u"000000000000000001", EFI_SUCCESS, 1},
};

class ParseHexString : public ::testing::TestWithParam<HexCase> {};

TEST_P(ParseHexString, GivesTheValueAndStatus) {
  // No case expects 12345, so a parser that leaves the output untouched fails.
  UINT64 value = 12345;
  // The fixture shares the function's name; the leading :: picks the function.
  EXPECT_EQ(::ParseHexString(GetParam().text.c_str(), &value), GetParam().status);
  EXPECT_EQ(value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseHexString, ::testing::ValuesIn(kHexCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseHexStringArguments, NullOrOverlongAreRefused) {
  UINT64 value = 5;
  EXPECT_EQ(::ParseHexString(nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(::ParseHexString(u"1", nullptr), EFI_INVALID_PARAMETER);
  // Too long is an argument error, unlike the overflow of seventeen digits, and leaves the output
  // at 5.
  std::u16string overlong(1000001, u'1');
  EXPECT_EQ(::ParseHexString(overlong.c_str(), &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 5u);
}

TEST(HexDigitValue, DigitsAndLettersOfEitherCase) {
  EXPECT_EQ(HexDigitValue(u'0'), 0u);
  EXPECT_EQ(HexDigitValue(u'9'), 9u);
  EXPECT_EQ(HexDigitValue(u'a'), 10u);
  EXPECT_EQ(HexDigitValue(u'F'), 15u);
}

}  // namespace
