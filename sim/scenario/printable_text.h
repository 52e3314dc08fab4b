// Text from outside (keys, values, file names of an efivarfs copy) made safe to print in one
// line: control characters shown as \xNN, so that a name cannot break a message into lines or
// drive the terminal.
#pragma once
#include <string>
#include <string_view>

namespace sim::scenario {

std::string PrintableText(std::string_view text);

}  // namespace sim::scenario
