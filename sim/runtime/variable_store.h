// The non-volatile variables of a machine: what survives a reset. The boot runner keeps one
// store for a whole run and saves it to the state directory.
//
// File format (<stateDir>/variables.json, UTF-8 JSON):
//   {"format": "dxesim-variables", "version": 1,
//    "variables": [{"guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "name": "BootOrder",
//                   "attributes": 7, "data": "0100"}]}
// "data" is upper-case hex. A name that is not valid UTF-16 is kept losslessly as "nameHex"
// (its UTF-16LE code units, hex) in place of "name". Saving writes a temporary file in the same
// directory, flushes it to disk and renames it over the old one, so a crash leaves either the
// old or the new file, never a mix.
#pragma once
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"
#include "sim/machine/variable_spec.h"

namespace sim {

struct VariableKey {
  EFI_GUID guid{};
  std::u16string name;
};
// Orders by GUID bytes, then name.
bool operator<(const VariableKey& left, const VariableKey& right);

struct VariableValue {
  UINT32 attributes = 0;
  std::vector<UINT8> data;
};

using VariableMap = std::map<VariableKey, VariableValue, std::less<>>;

// A state file that cannot be read or written; what() names the file and the problem.
class VariableStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VariableStore {
 public:
  static constexpr std::string_view kFileName = "variables.json";
  static constexpr std::string_view kFormat = "dxesim-variables";
  static constexpr int kVersion = 1;

  const VariableValue* Find(const EFI_GUID& guid, std::u16string_view name) const;
  void Put(const EFI_GUID& guid, std::u16string_view name, UINT32 attributes, std::span<const UINT8> data);
  bool Erase(const EFI_GUID& guid, std::u16string_view name);
  const VariableMap& All() const { return variables_; }
  bool Empty() const { return variables_.empty(); }

  // Stores every listed variable, replacing one of the same name; used once when a run starts
  // without saved state.
  void Seed(std::span<const NvVariableSpec> variables);

  // Replaces the content with <stateDir>/variables.json. A missing file gives an empty store and
  // returns false; a file that cannot be read or is not a valid state file throws
  // VariableStoreError and leaves the store unchanged.
  bool Load(const std::filesystem::path& stateDir);
  // Writes <stateDir>/variables.json atomically, creating the directory when needed; throws
  // VariableStoreError when it cannot.
  void Save(const std::filesystem::path& stateDir) const;

 private:
  VariableMap variables_;
};

}  // namespace sim
