// The variables a machine starts with and how its variable services behave: [variable-limits],
// [efivars], [[variable]], [secure-boot] and [[variable-fault]].
#include <map>

#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_services.h"
#include "sim/runtime/variable_store.h"
#include "sim/scenario/efivars_import.h"
#include "sim/scenario/printable_text.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/status_value.h"
#include "sim/scenario/variable_attributes.h"
#include "sim/scenario/variable_keys.h"
#include "sim/services/guid_names.h"

namespace sim::scenario {
namespace {

// Upper bound for keys that have no limit of their own beyond the integer type.
constexpr UINT64 kAny = std::numeric_limits<UINT64>::max();

// The name counts two bytes per UTF-16 unit plus a two-byte terminator: "Boot0001" with 10 data
// bytes takes (8 + 1) * 2 + 10 = 28.
UINT64 EntryBytes(const NvVariableSpec& variable) { return (variable.name.size() + 1) * 2 + variable.data.size(); }

// Builds one checked [[variable]] entry or throws at the offending key. Only the size of the
// single variable is tested here; duplicates and the store's total are left to
// ReadListedVariables, which sees all entries.
NvVariableSpec ReadVariable(const TableReader& table, const VariableLimits& limits) {
  NvVariableSpec variable;
  variable.name = ReadVariableName(table);
  variable.guid = table.RequiredGuid("guid");
  // Without the key, the attributes are those a default-constructed NvVariableSpec holds, and they
  // go through the same check as written ones.
  variable.attributes = ReadVariableAttributes(table, NvVariableSpec{}.attributes);
  if (const std::string problem = StoredAttributesProblem(variable.attributes); !problem.empty())
    table.Fail("attributes", problem);
  variable.data = table.RequiredData("data");
  if (variable.data.empty()) table.Fail("data", "expected at least one byte (a variable always has data)");
  if (EntryBytes(variable) > limits.maximumVariableBytes)
    table.Fail("data", "the variable takes " + std::to_string(EntryBytes(variable)) + " bytes, more than the " +
                           std::to_string(limits.maximumVariableBytes) +
                           " of the largest variable (variable-limits.maximum-variable-bytes)");
  return variable;
}

// The Secure Boot state values are one byte each, 0 or 1, as UEFI defines them.
void ReadSecureBoot(const TableReader& top, VariableSpec& variables) {
  const std::optional<TableReader> table = top.SubTable("secure-boot", kSecureBootTable);
  if (!table) return;
  // Each key is optional, and an absent one leaves the value set earlier, perhaps by the efivars
  // import. The maximum of 1 makes the narrowing cast lossless.
  if (auto v = table->Unsigned("secure-boot", 1)) variables.secureBoot = static_cast<UINT8>(*v);
  if (auto v = table->Unsigned("setup-mode", 1)) variables.setupMode = static_cast<UINT8>(*v);
  if (auto v = table->Unsigned("audit-mode", 1)) variables.auditMode = static_cast<UINT8>(*v);
}

void ReadLimits(const TableReader& top, VariableLimits& limits) {
  const std::optional<TableReader> table = top.SubTable("variable-limits", kVariableLimitsTable);
  if (!table) return;
  // A missing key keeps the limit already in the struct, so a table may override just one of the
  // three.
  limits.nonVolatileStorageBytes = table->Unsigned("non-volatile-bytes", kAny).value_or(limits.nonVolatileStorageBytes);
  limits.volatileStorageBytes = table->Unsigned("volatile-bytes", kAny).value_or(limits.volatileStorageBytes);
  limits.maximumVariableBytes = table->Unsigned("maximum-variable-bytes", kAny).value_or(limits.maximumVariableBytes);
}

void ReadEfivars(const TableReader& top, VariableSpec& variables) {
  const std::optional<TableReader> table = top.SubTable("efivars", kEfivarsTable);
  if (!table) return;
  (void)table->Require("directory");
  // Require has already turned a missing key into an error, so the optional can be dereferenced.
  const std::filesystem::path directory = *table->FilePath("directory");
  EfivarsImport imported;
  try {
    // The import takes the limits as an argument, so they must be final before this call.
    imported = ImportEfivars(directory, variables.limits);
  } catch (const ValueError& e) {
    table->Fail("directory", e.what());
  }
  // This replaces the whole list instead of adding to it, so it has to run before any [[variable]]
  // entry is appended.
  variables.nonVolatile = std::move(imported.variables);
  if (imported.secureBoot) variables.secureBoot = *imported.secureBoot;
  if (imported.setupMode) variables.setupMode = *imported.setupMode;
  if (imported.auditMode) variables.auditMode = *imported.auditMode;
  // The warning list is shared by all readers of the scenario through the context, so these are
  // appended to what is already there.
  auto& warnings = top.Context().warnings;
  for (const std::string& warning : imported.warnings) warnings.push_back(PrintableText(warning));
}

// [[variable]] entries after the imported ones: one of the same name and GUID replaces the
// imported variable; two entries of one variable are an error.
void ReadListedVariables(const TableReader& top, VariableSpec& variables) {
  struct Seen {
    // An index stays valid when push_back reallocates the vector, which a pointer to the element
    // would not.
    size_t at;                     // index in variables.nonVolatile
    std::optional<size_t> listed;  // index of the [[variable]] entry; nothing for an imported one
  };
  // Imported variables go in with no listed index, which is how a permitted replacement is later
  // told from a duplicate entry.
  std::map<VariableKey, Seen> seen;
  for (size_t i = 0; i < variables.nonVolatile.size(); ++i)
    seen.emplace(VariableKey{variables.nonVolatile[i].guid, variables.nonVolatile[i].name}, Seen{i, std::nullopt});
  // Running size of the store, starting from the imported variables so that listed ones are
  // measured on top of them.
  UINT64 total = 0;
  for (const NvVariableSpec& variable : variables.nonVolatile) total += EntryBytes(variable);
  size_t index = 0;
  for (const TableReader& table : top.Elements("variable", kVariableTable)) {
    NvVariableSpec variable = ReadVariable(table, variables.limits);
    total += EntryBytes(variable);
    // The current vector size is the index the variable gets if it is pushed just below. When the
    // key already exists, try_emplace changes nothing and returns the earlier record.
    auto [at, added] =
        seen.try_emplace(VariableKey{variable.guid, variable.name}, Seen{variables.nonVolatile.size(), index});
    if (added) {
      variables.nonVolatile.push_back(std::move(variable));
    } else if (!at->second.listed) {
      // Marking the record as listed makes a second [[variable]] entry for the same key fail in
      // the branch below, naming this index.
      at->second.listed = index;
      // The new size was added above, so the replaced one must come off before it is overwritten.
      // With a total of 100, a 40-byte entry replacing a 30-byte import gives 100 + 40 - 30 = 110.
      total -= EntryBytes(variables.nonVolatile[at->second.at]);
      variables.nonVolatile[at->second.at] = std::move(variable);
    } else {
      table.FailTable("variable " + Utf16ToDisplay(variable.name) + " " + GuidName(variable.guid) +
                      " is already given by variable[" + std::to_string(*at->second.listed) + "]");
    }
    // Tested after each entry, once any replacement is settled, so the error lands on the entry
    // that crosses the limit. A total equal to the limit is accepted.
    if (total > variables.limits.nonVolatileStorageBytes)
      table.FailTable("the variables up to this one take " + std::to_string(total) + " bytes, more than the " +
                      std::to_string(variables.limits.nonVolatileStorageBytes) +
                      " of the non-volatile store (variable-limits.non-volatile-bytes)");
    ++index;
  }
}

void ReadFaults(const TableReader& top, VariableSpec& variables) {
  for (const TableReader& table : top.Elements("variable-fault", kVariableFaultTable)) {
    VariableFaultSpec fault;
    fault.name = ReadVariableName(table);
    fault.guid = table.RequiredGuid("guid");
    const auto read = ReadStatus(table, "read-status");
    const auto write = ReadStatus(table, "write-status");
    // A fault must name at least one status; the one left out becomes EFI_SUCCESS below.
    if (!read && !write) table.FailTable("missing key \"read-status\" or \"write-status\"");
    fault.readStatus = read.value_or(EFI_SUCCESS);
    fault.writeStatus = write.value_or(EFI_SUCCESS);
    variables.faults.push_back(std::move(fault));
  }
}

}  // namespace

// The order matters. Limits come first because the import and the listed entries are measured
// against them. The import precedes the listed entries, which may replace its variables, and
// [secure-boot] follows it so that written values win over imported ones.
void ReadVariables(const TableReader& top, VariableSpec& variables) {
  ReadLimits(top, variables.limits);
  ReadEfivars(top, variables);
  ReadListedVariables(top, variables);
  ReadSecureBoot(top, variables);
  ReadFaults(top, variables);
}

}  // namespace sim::scenario
