/*
 * Turns attribute names into a bit mask and judges whether a mask suits a variable the machine
 * starts with. Both jobs rest on one name table: the parser looks names up in it, and the check
 * ORs its bits together to learn which bits exist. The parser throws on bad text, while the check
 * hands its finding back as a string, so the caller decides how to raise it.
 */
#include "sim/scenario/variable_attributes.h"

#include <cstdio>

#include "sim/scenario/scenario_error.h"
#include "uefi/runtime_services.h"

namespace sim::scenario {
namespace {

struct AttributeName {
  std::string_view shortName;
  std::string_view uefiName;
  UINT32 bit;
};

// short  UEFI name                                            bit
constexpr AttributeName kAttributeNames[] = {
    {"NV", "EFI_VARIABLE_NON_VOLATILE", EFI_VARIABLE_NON_VOLATILE},
    {"BS", "EFI_VARIABLE_BOOTSERVICE_ACCESS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", "EFI_VARIABLE_RUNTIME_ACCESS", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", "EFI_VARIABLE_HARDWARE_ERROR_RECORD", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AW", "EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"AT", "EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
    {"AP", "EFI_VARIABLE_APPEND_WRITE", EFI_VARIABLE_APPEND_WRITE},
    {"EA", "EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS", EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS},
};
// The parser's error message spells out these eight short names by hand, so a change to the table
// needs the same change there.
static_assert(std::size(kAttributeNames) == 8);

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

UINT32 ParseVariableAttributes(std::string_view text) {
  UINT32 attributes = 0;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    // For "NV | BS" the bar is at 3, so the pieces are "NV " and, from start 4, " BS", both
    // trimmed before lookup. Empty text or a bar at either end yields an empty name, which is an
    // error.
    const std::string_view name = Trim(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    const AttributeName* found = nullptr;
    for (const auto& entry : kAttributeNames)
      if (name == entry.shortName || name == entry.uefiName) found = &entry;
    if (found == nullptr) {
      throw ValueError(
          std::string(name.empty() ? "an empty attribute name" : "unknown attribute \"" + std::string(name) + "\"") +
          ": expected names from NV, BS, RT, HR, AW, AT, AP, EA joined by \"|\"");
    }
    // OR makes order and repetition irrelevant: "NV | NV" equals "NV".
    attributes |= found->bit;
    if (bar == std::string_view::npos) return attributes;
    start = bar + 1;
  }
}

std::string StoredAttributesProblem(UINT32 attributes) {
  // With the eight bits making up 0xFF, 0x107 is refused for its stray bit 0x100.
  UINT32 known = 0;
  for (const auto& entry : kAttributeNames) known |= entry.bit;
  if ((attributes & ~known) != 0) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%X", attributes & ~known);
    return std::string("bits ") + bits + " are not variable attributes";
  }
  if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0) return "a variable the machine starts with must be NV";
  if ((attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return "every variable has BS (boot-service access)";
  if ((attributes & EFI_VARIABLE_APPEND_WRITE) != 0)
    return "AP (append write) is a way of writing, not an attribute a variable keeps";
  return {};
}

}  // namespace sim::scenario
