/*
 * Reads a bit field written as names joined by "|", as an integer or as hex text. ReadFlags picks
 * the form from the node's kind and, for a string, from its prefix, then hands names to
 * ParseFlagNames. Errors in names are thrown as ValueError without a position, and ReadFlags turns
 * them into a failure at the key.
 */
#include "sim/scenario/flag_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/scenario/scenario_error.h"

namespace sim::scenario {
namespace {

// Strips spaces and tabs only. Blank text gives an empty view, which ParseFlagNames reports as an
// empty name.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string NameList(std::span<const FlagName> names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + std::string(names[i].name);
  return list;
}

// Hex text of one 64-bit value, or nothing when `text` is not that.
std::optional<UINT64> HexText(const std::string& text) {
  // The caller has already matched the "0x" prefix. At most 18 characters leaves 16 digits, so the
  // value always fits 64 bits; "0x" alone is refused.
  if (text.size() <= 2 || text.size() > 18 || text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
    return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str() + 2, nullptr, 16);
  if (errno != 0) return std::nullopt;
  return value;
}

}  // namespace

UINT64 ParseFlagNames(std::string_view text, std::span<const FlagName> names) {
  UINT64 flags = 0;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    // Without a further bar the count is npos, so substr takes the rest of the text.
    const std::string_view name = Trim(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    const FlagName* found = nullptr;
    for (const FlagName& entry : names)
      if (name == entry.name || name == entry.uefiName) found = &entry;
    if (found == nullptr)
      throw ValueError(
          std::string(name.empty() ? "an empty attribute name" : "unknown attribute \"" + std::string(name) + "\"") +
          ": expected names from " + NameList(names) + " joined by \"|\"");
    // Naming a flag twice changes nothing. "A | " fails, because the part after the last bar is an
    // empty name.
    flags |= found->bit;
    if (bar == std::string_view::npos) return flags;
    start = bar + 1;
  }
}

UINT64 ReadFlags(const TableReader& table, std::string_view key, std::span<const FlagName> names, UINT64 max,
                 UINT64 fallback) {
  const toml::node* node = table.Find(key);
  if (node == nullptr) return fallback;
  if (node->is_integer()) return *table.Unsigned(key, max);
  if (!node->is_string())
    table.Fail(key, "expected attribute names joined by \"|\" or a number, found " + std::string(NodeKindName(*node)));
  const std::string& text = node->as_string()->get();
  // Text with this prefix is never tried as names, so a bad digit is reported as a bad hex number.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const std::optional<UINT64> value = HexText(text);
    if (!value || *value > max) {
      // The longest text is 14 characters plus 16 hex digits and the terminator, 31 in all.
      char range[48];
      std::snprintf(range, sizeof range, "from 0x0 to 0x%llX", static_cast<unsigned long long>(max));
      table.Fail(key, "expected a hex number " + std::string(range) + ", found \"" + text + "\"");
    }
    return *value;
  }
  try {
    return ParseFlagNames(text, names);
  } catch (const ValueError& e) {
    table.Fail(key, e.what());
  }
}

}  // namespace sim::scenario
