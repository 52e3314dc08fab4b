// UTF-16 names (variables, files) to and from UTF-8 text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Nothing when the text is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
// Nothing when the text is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// For logs: an unpaired surrogate prints as U+FFFD.
std::string Utf16ToDisplay(std::u16string_view text);
// For one-line records and messages about outside names: as Utf16ToDisplay, with control
// characters shown as \xNN (C0, DEL) or \uNNNN (C1) and a backslash as \\, so that a name
// can neither break the line nor drive the terminal.
std::string Utf16ToPrintable(std::u16string_view text);

}  // namespace sim
