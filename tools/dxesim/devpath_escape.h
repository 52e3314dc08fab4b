// How `dxesim devpath` shows text on a terminal. A path's text can come from a variable the
// operating system wrote: a line feed in it would break "one line per path", an escape sequence
// would drive the terminal, and invisible or direction-changing characters would make it read
// as something else. So printable characters come out as UTF-8 and every other one as an
// escape; the backslash is escaped too, so the output reads back unambiguously:
//   \\          a backslash
//   \n \r \t    line feed, carriage return, tab
//   \xHH        another character up to U+00FF that is not printable (C0 and C1 controls,
//               DEL, soft hyphen)
//   \uHHHH      a 16-bit character above U+00FF that is not printable: line and paragraph
//               separators, invisible format and text-direction controls, noncharacters, and
//               a surrogate that is not part of a pair
//   \UHHHHHHHH  a character beyond U+FFFF (a surrogate pair) that is not printable (tags,
//               noncharacters, invisible format controls)
// Hex digits are upper case.
#pragma once
#include <string>
#include <string_view>

namespace dxesim {

// Device-path text (UCS-2 code units, surrogate pairs decoded) as the command prints it.
std::string EscapeDevicePathText(std::u16string_view text);

// An argument echoed in an error message between double quotes: bytes outside printable
// ASCII as \xHH, and the backslash and the double quote escaped.
std::string EscapeArgument(std::string_view argument);

}  // namespace dxesim
