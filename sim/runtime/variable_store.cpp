/*
 * Holds the non-volatile variables in an ordered map with a running byte total, which each change
 * adjusts by taking out the old entry's size and adding the new one's. Put, Erase, Replace and
 * Seed change the map directly, without validation or the hook. Commit and CommitErase make the
 * change first, show the hook the resulting store, and roll back both map and total if the hook
 * refuses or throws.
 */
#include "sim/runtime/variable_store.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>

#include "uefi/runtime_services.h"

namespace sim {
namespace {

// Copies the GUID's memory image so that it can be compared as bytes. On a little-endian host this
// is not numeric order: a first field of 0x100 is stored as 00 01 00 00 and sorts before 0x1,
// stored as 01 00 00 00.
std::array<UINT8, 16> GuidBytes(const EFI_GUID& g) {
  std::array<UINT8, 16> out{};
  std::memcpy(out.data(), &g, sizeof g);
  return out;
}

UINT64 EntryBytes(const VariableKey& key, const VariableValue& value) {
  return VariableEntryBytes(key.name.size(), value.data.size());
}

constexpr UINT32 kAuthenticated = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Bits a stored non-volatile variable may carry; APPEND_WRITE is part of a call, never stored.
constexpr UINT32 kStorableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                       kAuthenticated;

}  // namespace

// Names compare by UTF-16 code unit, so case matters. Both variable maps use this order, and
// GetNextVariableName relies on it to merge them.
bool operator<(const VariableKey& left, const VariableKey& right) {
  const auto l = GuidBytes(left.guid), r = GuidBytes(right.guid);
  if (l != r) return l < r;
  return left.name < right.name;
}

// Reports the first problem found. Attributes of 0x2, for example, give "attributes 0x2 lack
// NON_VOLATILE".
std::string VariableEntryProblem(const VariableKey& key, const VariableValue& value) {
  if (key.name.empty()) return "the name is empty";
  if (key.name.find(u'\0') != std::u16string::npos) return "the name holds a NUL character";
  if (key.name.size() > kMaxVariableNameChars)
    return "the name is " + std::to_string(key.name.size()) + " characters long, more than the " +
           std::to_string(kMaxVariableNameChars) + " the variable services accept";
  if (value.data.empty()) return "the data is empty (an empty write deletes a variable)";
  const UINT32 a = value.attributes;
  // The longest text is "0x" with eight digits and the terminator, 11 characters.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", a);
  const std::string attributes = std::string("attributes ") + hex;
  if ((a & ~kStorableAttributes) != 0) return attributes + " hold bits no stored variable carries";
  if ((a & EFI_VARIABLE_NON_VOLATILE) == 0) return attributes + " lack NON_VOLATILE";
  if ((a & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return attributes + " lack BOOTSERVICE_ACCESS";
  if ((a & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 && (a & EFI_VARIABLE_RUNTIME_ACCESS) == 0)
    return attributes + " mark a hardware error record without RUNTIME_ACCESS";
  return {};
}

const VariableValue* VariableStore::Find(const EFI_GUID& guid, std::u16string_view name) const {
  return Find(VariableKey{guid, std::u16string(name)});
}

const VariableValue* VariableStore::Find(const VariableKey& key) const {
  auto it = variables_.find(key);
  return it == variables_.end() ? nullptr : &it->second;
}

void VariableStore::Put(const EFI_GUID& guid, std::u16string_view name, UINT32 attributes,
                        std::span<const UINT8> data) {
  auto [it, inserted] = variables_.try_emplace(VariableKey{guid, std::u16string(name)});
  // A fresh entry has not been counted yet, not even its name, so there is nothing to subtract for
  // it.
  if (!inserted) usedBytes_ -= EntryBytes(it->first, it->second);
  it->second = VariableValue{attributes, {data.begin(), data.end()}};
  usedBytes_ += EntryBytes(it->first, it->second);
}

bool VariableStore::Erase(const EFI_GUID& guid, std::u16string_view name) {
  auto it = variables_.find(VariableKey{guid, std::u16string(name)});
  if (it == variables_.end()) return false;
  // Must precede the erase, which destroys the entry being measured.
  usedBytes_ -= EntryBytes(it->first, it->second);
  variables_.erase(it);
  return true;
}

void VariableStore::Replace(VariableMap variables) {
  variables_ = std::move(variables);
  // The old total says nothing about the new map, so it is counted again from zero.
  usedBytes_ = 0;
  for (const auto& [key, value] : variables_) usedBytes_ += EntryBytes(key, value);
}

void VariableStore::Seed(std::span<const NvVariableSpec> variables) {
  // When the list repeats a key, the later entry wins.
  for (const NvVariableSpec& v : variables) Put(v.guid, v.name, v.attributes, v.data);
}

EFI_STATUS VariableStore::RunHook(const VariableKey& key, const VariableValue* value) const {
  return commitHook_ ? commitHook_(*this, key, value) : EFI_SUCCESS;
}

EFI_STATUS VariableStore::Commit(const VariableKey& key, VariableValue value) {
  auto [it, inserted] = variables_.try_emplace(key);
  // Undo restores this saved total instead of reversing the arithmetic.
  const UINT64 usedBefore = usedBytes_;
  if (!inserted) usedBytes_ -= EntryBytes(it->first, it->second);
  // Swapping lets the hook see the new content in the map while the old stays at hand for undo,
  // without a copy.
  std::swap(it->second, value);  // `value` now holds the old content, if any
  usedBytes_ += EntryBytes(it->first, it->second);
  // Undo erases an entry that was new and puts the old content back into one that existed. The
  // iterator stays valid because map nodes do not move.
  auto undo = [&, it = it, inserted = inserted] {
    if (inserted)
      variables_.erase(it);
    else
      it->second = std::move(value);
    usedBytes_ = usedBefore;
  };
  EFI_STATUS status;
  try {
    status = RunHook(it->first, &it->second);
  } catch (...) {
    // The store is restored before the exception leaves, so a caller that catches it sees the old
    // state.
    undo();
    throw;
  }
  if (status != EFI_SUCCESS) undo();
  return status;
}

EFI_STATUS VariableStore::CommitErase(const VariableKey& key) {
  auto it = variables_.find(key);
  if (it == variables_.end()) return EFI_NOT_FOUND;
  const UINT64 usedBefore = usedBytes_;
  usedBytes_ -= EntryBytes(it->first, it->second);
  // Extracting detaches the entry without destroying it. The hook can still be given its key, and
  // undo links the same node back without copying the name or data.
  VariableMap::node_type node = variables_.extract(it);
  auto undo = [&] {
    variables_.insert(std::move(node));
    usedBytes_ = usedBefore;
  };
  EFI_STATUS status;
  try {
    status = RunHook(node.key(), nullptr);
  } catch (...) {
    undo();
    throw;
  }
  if (status != EFI_SUCCESS) undo();
  return status;
}

}  // namespace sim
