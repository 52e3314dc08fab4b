// [[volatile-variable]]: volatile variables the platform makes at every boot, before the first
// driver runs, as another part of the firmware would. Each is volatile (BS, or BS | RT), has
// data, and shares its name and GUID with no other variable of the machine.
#include <map>

#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_store.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/variable_attributes.h"
#include "sim/scenario/variable_keys.h"
#include "sim/services/guid_names.h"
#include "uefi/guids.h"

namespace sim::scenario {
namespace {

// The full set of bits a [[volatile-variable]] may carry.
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The one-byte variables the platform publishes itself, read-only.
constexpr std::u16string_view kPlatformGlobals[] = {u"SecureBoot", u"SetupMode", u"AuditMode"};

// Why a volatile variable cannot have these attributes, or empty when it can.
std::string VolatileAttributesProblem(UINT32 attributes) {
  // Tested before the shared check below, which gets the bit added and so could not notice it.
  if ((attributes & EFI_VARIABLE_NON_VOLATILE) != 0)
    return "a variable made at every boot is volatile: give a non-volatile one as a [[variable]]";
  // The shared check demands NV, so the bit is added to reach its other rules: unknown bits,
  // missing BS and append write. RT alone (0x4) goes in as 0x5 and is refused for lacking BS.
  if (const std::string problem = StoredAttributesProblem(attributes | EFI_VARIABLE_NON_VOLATILE); !problem.empty())
    return problem;
  // Catches real attributes that the shared check accepts, such as BS with AT: 0x22 leaves 0x20
  // outside the allowed set.
  if ((attributes & ~kVolatileAttributes) != 0)
    return "a volatile variable the drivers may change has BS and at most RT besides";
  return {};
}

UINT64 EntryBytes(const VolatileVariableSpec& variable) {
  return VariableEntryBytes(variable.name.size(), variable.data.size());
}

}  // namespace

// Needs variables.limits and variables.nonVolatile filled in beforehand: the first bounds the
// sizes, the second supplies the names already in use. Entries are appended to bootVolatile in
// file order.
void ReadVolatileVariables(const TableReader& top, VariableSpec& variables) {
  // The text completes the phrase "is already ..." in the duplicate error below.
  std::map<VariableKey, std::string> taken;  // key -> what already has it
  for (size_t i = 0; i < variables.nonVolatile.size(); ++i)
    taken.emplace(VariableKey{variables.nonVolatile[i].guid, variables.nonVolatile[i].name},
                  "a non-volatile variable of the machine");
  for (std::u16string_view name : kPlatformGlobals)
    taken.emplace(VariableKey{EFI_GLOBAL_VARIABLE, std::u16string(name)}, "the platform's own (see [secure-boot])");
  // The platform's own variables use the volatile store too, so their names and one data byte each
  // are counted before any entry is read.
  UINT64 total = 0;
  for (std::u16string_view name : kPlatformGlobals) total += VariableEntryBytes(name.size(), 1);

  size_t index = 0;
  for (const TableReader& table : top.Elements("volatile-variable", kVolatileVariableTable)) {
    VolatileVariableSpec variable;
    variable.name = ReadVariableName(table);
    variable.guid = table.RequiredGuid("guid");
    variable.attributes = ReadVariableAttributes(table, VolatileVariableSpec{}.attributes);
    if (const std::string problem = VolatileAttributesProblem(variable.attributes); !problem.empty())
      table.Fail("attributes", problem);
    variable.data = table.RequiredData("data");
    if (variable.data.empty()) table.Fail("data", "expected at least one byte (a variable always has data)");
    if (EntryBytes(variable) > variables.limits.maximumVariableBytes)
      table.Fail("data", "the variable takes " + std::to_string(EntryBytes(variable)) + " bytes, more than the " +
                             std::to_string(variables.limits.maximumVariableBytes) +
                             " of the largest variable (variable-limits.maximum-variable-bytes)");
    // Registering the key also records this entry's position, so a later duplicate can point back
    // to it, for example as volatile-variable[0].
    const auto [at, added] =
        taken.emplace(VariableKey{variable.guid, variable.name}, "volatile-variable[" + std::to_string(index) + "]");
    // Only texts recorded for earlier entries start with "volatile", and those need "given by" to
    // read well. The other two start with "a" and "the", so the prefix test tells them apart;
    // rewording them must keep that true.
    if (!added)
      table.FailTable("variable " + Utf16ToDisplay(variable.name) + " " + GuidName(variable.guid) + " is already " +
                      (at->second.starts_with("volatile") ? "given by " : "") + at->second);
    total += EntryBytes(variable);
    // Reaching the limit exactly is allowed; the first entry beyond it gets the error.
    if (total > variables.limits.volatileStorageBytes)
      table.FailTable("the volatile variables up to this one take " + std::to_string(total) +
                      " bytes with the platform's own, more than the " +
                      std::to_string(variables.limits.volatileStorageBytes) +
                      " of the volatile store (variable-limits.volatile-bytes)");
    // Moved only after the last check, since the messages and size sums above still read the
    // variable.
    variables.bootVolatile.push_back(std::move(variable));
    // Counts entries from zero, matching the position used in the recorded text.
    ++index;
  }
}

}  // namespace sim::scenario
