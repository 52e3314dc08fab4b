/*
 * Reads the name and attributes keys of a variable table, turning each bad value into an error at
 * that key. Both functions work through the caller's TableReader and keep no state.
 */
#include "sim/scenario/variable_keys.h"

#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_services.h"
#include "sim/scenario/scenario_error.h"
#include "sim/scenario/variable_attributes.h"

namespace sim::scenario {

std::u16string ReadVariableName(const TableReader& table) {
  const std::string text = table.RequiredString("name");
  if (text.empty()) table.Fail("name", "expected a variable name, found an empty string");
  if (text.find('\0') != std::string::npos) table.Fail("name", "a variable name holds no U+0000");
  std::u16string name = *Utf8ToUtf16(text);  // TOML strings are valid UTF-8
  // The length counts UTF-16 units, so a character outside the basic plane counts as two.
  if (name.size() > VariableServices::kMaxNameChars)
    table.Fail("name", "longer than " + std::to_string(VariableServices::kMaxNameChars) + " characters");
  return name;
}

UINT32 ReadVariableAttributes(const TableReader& table, UINT32 fallback) {
  const toml::node* node = table.Find("attributes");
  if (node == nullptr) return fallback;
  // The key is known to be present here, so the optional holds a value, and the 32-bit maximum
  // keeps the cast lossless.
  if (node->is_integer()) return static_cast<UINT32>(*table.Unsigned("attributes", 0xFFFFFFFF));
  if (!node->is_string())
    table.Fail("attributes", "expected attribute names such as \"NV | BS | RT\" or a number, found " +
                                 std::string(NodeKindName(*node)));
  try {
    // ValueError carries no position, so it is caught and raised again through Fail, which adds
    // the key's path and place.
    return ParseVariableAttributes(node->as_string()->get());
  } catch (const ValueError& e) {
    table.Fail("attributes", e.what());
  }
}

}  // namespace sim::scenario
