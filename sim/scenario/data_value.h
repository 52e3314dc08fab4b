// The byte forms of a data value that are written as text.
#pragma once
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim::scenario {

// Pairs of hex digits, either case, optionally separated by white space ("01 00 A0ff").
// Throws ValueError naming the first character that breaks the form.
std::vector<UINT8> DecodeHex(std::string_view text);

// The text as UTF-16LE code units, without a terminator (write "\u0000" in the text for one).
std::vector<UINT8> Utf16LeBytes(std::string_view utf8);

}  // namespace sim::scenario
