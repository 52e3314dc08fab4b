// The keys every variable table of a scenario shares: the name and the attributes.
#pragma once
#include <string>

#include "sim/scenario/table_reader.h"
#include "uefi/base_types.h"

namespace sim::scenario {

// `name` as UTF-16, as the variable services would accept it: not empty, no U+0000, not longer
// than a variable name may be.
std::u16string ReadVariableName(const TableReader& table);

// `attributes` as names ("NV | BS | RT") or a number; `fallback` when the table does not give
// it. Only the form is checked here: which attributes a table allows is its reader's rule.
UINT32 ReadVariableAttributes(const TableReader& table, UINT32 fallback);

}  // namespace sim::scenario
