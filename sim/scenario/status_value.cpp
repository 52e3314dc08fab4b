/*
 * Turns a status in a scenario into an EFI_STATUS. ReadStatus chooses by the kind of the value: an
 * integer is taken as it is, text starting with 0x is parsed as hex, and other text goes to
 * ParseStatusName, whose error it reports at the key.
 */
#include "sim/scenario/status_value.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_error.h"
#include "uefi/status_names.h"

namespace sim::scenario {

EFI_STATUS ParseStatusName(std::string_view name) {
  // Collected during the search so that a miss can suggest the nearest one.
  std::vector<std::string_view> names;
  for (const auto& entry : kEfiStatusNames) {
    if (name == entry.Name) return entry.Status;
    names.emplace_back(entry.Name);
  }
  throw ValueError("expected a status name such as EFI_DEVICE_ERROR, found \"" + std::string(name) +
                   "\"; did you mean " + std::string(NearestName(name, names)) + "?");
}

std::optional<EFI_STATUS> ReadStatus(const TableReader& table, std::string_view key) {
  const toml::node* node = table.Find(key);
  if (node == nullptr) return std::nullopt;
  // A negative integer is refused by Unsigned.
  if (node->is_integer()) return table.Unsigned(key, std::numeric_limits<UINT64>::max());
  if (!node->is_string())
    table.Fail(key, "expected a status name such as \"EFI_DEVICE_ERROR\", found " + std::string(NodeKindName(*node)));
  const std::string& text = node->as_string()->get();
  // An error status has the high bit set, beyond a TOML integer: it may be written as hex text.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str() + 2, &end, 16);
    // strtoull accepts a sign or leading space and saturates on overflow, so those are tested
    // separately: "0x-1" and a 17-digit "0x10000000000000000" both fail.
    if (text.size() > 2 && *end == '\0' && errno == 0 && text.find_first_of("+- ") == std::string::npos)
      return static_cast<EFI_STATUS>(value);
    table.Fail(key, "expected a 64-bit hex number, found \"" + text + "\"");
  }
  try {
    return ParseStatusName(text);
  } catch (const ValueError& e) {
    table.Fail(key, e.what());
  }
}

}  // namespace sim::scenario
