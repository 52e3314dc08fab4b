/*
 * Parses a GUID from its registry form or from a well-known name. ParseGuidValue tries the
 * registry form first, then the names, and throws when neither fits, adding the nearest name if
 * the text has no dash. ParseRegistryGuid checks the length and dashes before HexField reads
 * digits at fixed positions.
 */
#include "sim/scenario/guid_value.h"

#include "sim/runtime/hex_digit.h"
#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_error.h"
#include "sim/services/guid_names.h"

namespace sim::scenario {
namespace {

// The value of `digits` hex digits at `at`, or nothing when one is not a hex digit.
std::optional<UINT32> HexField(std::string_view text, size_t at, size_t digits) {
  // The caller guarantees that the digits lie within the text. Up to 8 digits fit in 32 bits, so
  // the shift loses nothing.
  UINT32 value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<UINT32>(digit);
  }
  return value;
}

}  // namespace

std::optional<EFI_GUID> ParseRegistryGuid(std::string_view text) {
  // 8-4-4-4-12 digits; the dashes at 8, 13, 18 and 23.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  EFI_GUID guid{};
  // 8BE4DF61-93CA-11D2-... gives 0x8BE4DF61, 0x93CA and 0x11D2 as numbers.
  const auto data1 = HexField(text, 0, 8), data2 = HexField(text, 9, 4), data3 = HexField(text, 14, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  guid.Data1 = *data1;
  guid.Data2 = static_cast<UINT16>(*data2);
  guid.Data3 = static_cast<UINT16>(*data3);
  // Where each byte's two digits start, stepping over the dash at 23. The bytes are stored in text
  // order, so AA0D-00E0... begins AA, 0D, 00, E0.
  constexpr size_t kData4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    const auto byte = HexField(text, kData4At[i], 2);
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<UINT8>(*byte);
  }
  return guid;
}

EFI_GUID ParseGuidValue(std::string_view text) {
  if (auto guid = ParseRegistryGuid(text)) return *guid;
  if (auto guid = KnownGuidByName(text)) return *guid;
  std::string message =
      "expected a GUID in registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) or a well-known "
      "name such as EFI_GLOBAL_VARIABLE, found \"" +
      std::string(text) + "\"";
  // A word rather than digits: probably a misspelt name.
  if (text.find('-') == std::string_view::npos) {
    const auto names = KnownGuidNames();
    message += "; did you mean " + std::string(NearestName(text, names)) + "?";
  }
  throw ValueError(message);
}

}  // namespace sim::scenario
