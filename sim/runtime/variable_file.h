// The state file of the non-volatile variables (variables.json in a state directory), as text.
//
// Format (UTF-8 JSON):
//   {"format": "dxesim-variables", "version": 1, "variables": [
//    {"guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "name": "BootOrder", "attributes": 7, "data": "0100"}
//   ]}
// "data" is upper-case hex. A name that is not valid UTF-16 is kept losslessly as "nameHex"
// (its UTF-16LE code units, hex) in place of "name". Every entry is checked on the way in
// (VariableEntryProblem): what the variable services could never have stored is refused.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/machine/variable_spec.h"
#include "sim/runtime/variable_store.h"

namespace sim {

// A state file's text that is not a valid state file; what() says what and where.
class VariableFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kVariableFileFormat = "dxesim-variables";
inline constexpr int kVariableFileVersion = 1;

std::string EncodeVariables(const VariableStore& store);
// Throws VariableFileError.
VariableMap DecodeVariables(std::string_view text);

// The largest state file a store of these limits gives, with room for files written by
// other means and stores seeded beyond the limits: a longer file is refused unread.
UINT64 VariableFileByteLimit(const VariableLimits& limits);

}  // namespace sim
