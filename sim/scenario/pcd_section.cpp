// [[pcd]]: the tokens of the platform configuration database, with their datum types.
#include <map>
#include <string_view>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// Ties a type's written name to its enum value and to the largest number it takes.
struct PcdTypeName {
  std::string_view name;  // as a DEC file declares the datum type
  PcdType type;
  // Used for the integer types only: BOOLEAN and VOID* are read on branches of their own, which
  // don't look at it.
  UINT64 max;
};
constexpr PcdTypeName kPcdTypes[] = {
    {"UINT8", PcdType::Uint8, 0xFF},         {"UINT16", PcdType::Uint16, 0xFFFF},
    {"UINT32", PcdType::Uint32, 0xFFFFFFFF}, {"UINT64", PcdType::Uint64, std::numeric_limits<UINT64>::max()},
    {"BOOLEAN", PcdType::Bool, 1},           {"VOID*", PcdType::Pointer, 0},
};
// Must list the names in the order of kPcdTypes, since an index found here selects the row there.
// The assertion compares only the lengths.
constexpr std::string_view kPcdTypeNames[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "VOID*"};
static_assert(std::size(kPcdTypeNames) == std::size(kPcdTypes));

}  // namespace

void ReadPcds(const TableReader& top, PcdSpec& pcds) {
  std::map<UINTN, size_t> seen;  // token -> index of the entry that gave it
  for (const TableReader& table : top.Elements("pcd", kPcdTable)) {
    PcdEntry entry;
    entry.token = table.RequiredUnsigned("token", std::numeric_limits<UINTN>::max());
    (void)table.Require("type");
    // The Require call before this reports a missing type, so the optional can be dereferenced.
    const PcdTypeName& type = kPcdTypes[*table.Choice("type", kPcdTypeNames)];
    entry.type = type.type;
    const std::string typeName(type.name);
    if (entry.type == PcdType::Pointer) {
      // Checked before "data" is read, so a mixed-up entry is told about the wrong key and not
      // about a missing one.
      if (table.Has("value")) table.Fail("value", "a VOID* token takes \"data\", not \"value\"");
      entry.bytes = table.RequiredData("data");
    } else {
      if (table.Has("data")) table.Fail("data", "a " + typeName + " token takes \"value\", not \"data\"");
      if (entry.type == PcdType::Bool) {
        (void)table.Require("value");
        entry.value = *table.Bool("value") ? 1 : 0;
      } else {
        entry.value = table.RequiredUnsigned("value", type.max);
      }
    }
    // emplace keeps the first entry on a duplicate. If the third table repeats the first one's
    // token, the index 2 is not stored and the message names pcd[0].
    const auto [at, added] = seen.emplace(entry.token, pcds.entries.size());
    if (!added)
      table.Fail("token", "token " + std::to_string(entry.token) + " is already given by pcd[" +
                              std::to_string(at->second) + "]");
    pcds.entries.push_back(std::move(entry));
  }
}

}  // namespace sim::scenario
