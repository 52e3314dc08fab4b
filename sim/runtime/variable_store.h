// The non-volatile variables of a machine: what survives a reset. The boot runner keeps one
// store for a whole run; StateDirectory loads and saves it (format: variable_file.h).
//
// Two ways to change it: Put and Erase are host-side edits (seeding, tests, changes streamed
// from elsewhere); Commit and CommitErase are the variable services' writes, which go through
// the commit hook, as a write to flash must succeed before SetVariable reports success.
#pragma once
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"
#include "uefi/status.h"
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

// Longest name the variable services accept, in characters without the terminator.
inline constexpr size_t kMaxVariableNameChars = 1024;

// What an entry takes of its store: the name with its terminator, in UTF-16, plus the data.
inline UINT64 VariableEntryBytes(size_t nameChars, UINT64 dataBytes) {
  return (nameChars + 1) * sizeof(CHAR16) + dataBytes;
}

// Why the variable services could never have made this non-volatile entry (an empty name or
// one holding NUL, a name over kMaxVariableNameChars, empty data, attributes that are not
// NV|BS with optional RT, HR and authenticated-write bits); empty when they could. A machine
// may seed authenticated and hardware-error-record variables, so those bits are accepted.
std::string VariableEntryProblem(const VariableKey& key, const VariableValue& value);

class VariableStore {
 public:
  // Runs with the store as it is after the change; `value` is null when the variable was erased.
  // A status other than EFI_SUCCESS (or an exception) undoes the change.
  using CommitHook =
      std::function<EFI_STATUS(const VariableStore&, const VariableKey&, const VariableValue* /*null = erased*/)>;

  const VariableValue* Find(const EFI_GUID& guid, std::u16string_view name) const;
  const VariableValue* Find(const VariableKey& key) const;
  void Put(const EFI_GUID& guid, std::u16string_view name, UINT32 attributes, std::span<const UINT8> data);
  bool Erase(const EFI_GUID& guid, std::u16string_view name);
  // Replaces the whole content (a loaded state file).
  void Replace(VariableMap variables);
  const VariableMap& All() const { return variables_; }
  bool Empty() const { return variables_.empty(); }
  // The sum of VariableEntryBytes over every entry, kept as the store changes.
  UINT64 UsedBytes() const { return usedBytes_; }

  // Stores every listed variable, replacing one of the same name; used once when a run starts
  // without saved state.
  void Seed(std::span<const NvVariableSpec> variables);

  void SetCommitHook(CommitHook hook) { commitHook_ = std::move(hook); }
  // Stores (or erases) the variable and runs the commit hook. When the hook fails, the store
  // is as it was and the hook's status is returned; when it throws, the store is as it was and
  // the exception propagates. Without a hook the change simply stands.
  EFI_STATUS Commit(const VariableKey& key, VariableValue value);
  EFI_STATUS CommitErase(const VariableKey& key);

 private:
  EFI_STATUS RunHook(const VariableKey& key, const VariableValue* value) const;

  VariableMap variables_;
  UINT64 usedBytes_ = 0;
  CommitHook commitHook_;
};

}  // namespace sim
