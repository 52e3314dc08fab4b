/*
 * Serves variable reads, enumeration, writes and quota queries from two ordered maps: volatile_,
 * owned here, and the map inside the non-volatile store passed in by reference. Lookups try the
 * volatile map first, so an entry there hides a non-volatile one of the same key. SetVariable
 * checks its pointers and name, then Write applies the rules in a fixed order that decides which
 * status a bad call gets; Write logs successes, SetVariable logs failures. Host-side setup skips
 * Write and goes through PutVolatile, so it can set what a SetVariable caller may not.
 * volatileBytes_ must change together with volatile_, because the quota checks trust it.
 */
#include "sim/runtime/variable_services.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_write_record.h"
#include "sim/services/guid_names.h"
#include "uefi/guids.h"

namespace sim {
namespace {

constexpr UINT32 kAuthenticated = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    kAuthenticated | EFI_VARIABLE_APPEND_WRITE;
// Used in two ways: as the attributes given to published variables, and as the mask of bits
// CreateVolatile accepts.
constexpr UINT32 kPlatformAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Published by the platform at every boot and never writable by the drivers.
constexpr std::u16string_view kReadOnlyGlobals[] = {u"SecureBoot", u"SetupMode", u"AuditMode"};

// The name up to its terminator, scanning at most `maxChars` characters.
std::optional<std::u16string_view> ReadName(const CHAR16* name, size_t maxChars) {
  // The index is tested before the character is read, so the scan stays within maxChars. With a
  // limit of kMaxNameChars + 1, a 1024-character name passes because its terminator sits at index
  // 1024; one more character gives nullopt.
  for (size_t i = 0; i < maxChars; ++i)
    if (name[i] == u'\0') return std::u16string_view(name, i);
  return std::nullopt;
}

// EFI_SUCCESS clears the variable's fault.
void SetFault(FaultMap& faults, const EFI_GUID& guid, std::u16string_view name, EFI_STATUS status) {
  VariableKey key{guid, std::u16string(name)};
  if (status == EFI_SUCCESS)
    faults.erase(key);
  else
    faults[std::move(key)] = status;
}

// A 5-character name with 1 data byte costs (5 + 1) * 2 + 1 = 13 bytes.
UINT64 EntryBytes(const VariableKey& key, const VariableValue& value) {
  return VariableEntryBytes(key.name.size(), value.data.size());
}

// What a call asks for, as the write record names it.
std::string_view OperationOf(UINT32 attributes, UINTN dataSize) {
  // The append bit is tested first because Write does not treat an append of zero bytes as a
  // deletion.
  if ((attributes & EFI_VARIABLE_APPEND_WRITE) != 0) return "append";
  return attributes == 0 || dataSize == 0 ? "delete" : "set";
}

}  // namespace

// The store is held by reference and must outlive this object. A null log turns off logging.
VariableServices::VariableServices(VariableStore& nonVolatile, BootLog* log, VariableLimits limits)
    : nv_(nonVolatile), log_(log), limits_(limits) {}

EFI_STATUS VariableServices::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                         UINTN* dataSize, void* data) {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<std::u16string_view> text = ReadName(name, kMaxNameChars + 1);
  if (!text) return EFI_INVALID_PARAMETER;
  const VariableKey key{*guid, std::u16string(*text)};
  // Faults come before the lookup, so an injected status is returned even for a variable that does
  // not exist, and no output is touched.
  if (auto fault = readFaults_.find(key); fault != readFaults_.end()) return fault->second;
  const VariableValue* value = Find(key.guid, key.name);
  if (value == nullptr) return EFI_NOT_FOUND;
  // Attributes are filled in before the size check, so a caller also gets them along with
  // EFI_BUFFER_TOO_SMALL.
  if (attributes != nullptr) *attributes = value->attributes;
  if (*dataSize < value->data.size()) {
    *dataSize = value->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null buffer is refused only once the claimed size would suffice. A caller can therefore pass
  // null with size 0 to learn the size needed.
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, value->data.data(), value->data.size());
  *dataSize = value->data.size();
  return EFI_SUCCESS;
}

// Keeps no state between calls: the name and GUID passed in are the cursor, and the answer is the
// next key after them.
EFI_STATUS VariableServices::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The terminator must lie within the caller's buffer.
  std::optional<std::u16string_view> text =
      ReadName(name, std::min<UINTN>(*nameSize / sizeof(CHAR16), kMaxNameChars + 1));
  if (!text) return EFI_INVALID_PARAMETER;

  // One ordered walk over both maps; a volatile variable shadows a non-volatile one of its key.
  const VariableMap& nvMap = nv_.All();
  VariableMap::const_iterator nvNext, volNext;
  // An empty name starts the walk, and the GUID passed with it is ignored.
  if (text->empty()) {
    nvNext = nvMap.begin();
    volNext = volatile_.begin();
  } else {
    const VariableKey current{*guid, std::u16string(*text)};
    // The cursor must still exist in one of the maps. Deleting the variable a walk stands on makes
    // the next call fail, so a caller that deletes while walking has to start again.
    if (nvMap.find(current) == nvMap.end() && volatile_.find(current) == volatile_.end())
      return EFI_INVALID_PARAMETER;
    // upper_bound works in the map that lacks the key too, and it steps past the key in both, so a
    // shadowed variable is listed once.
    nvNext = nvMap.upper_bound(current);
    volNext = volatile_.upper_bound(current);
  }
  const VariableKey* next = nullptr;
  if (nvNext != nvMap.end()) next = &nvNext->first;
  // Takes the smaller of the two heads. On a tie the keys are equal, so it does not matter which
  // map supplies the name and GUID.
  if (volNext != volatile_.end() && (next == nullptr || volNext->first < *next)) next = &volNext->first;
  if (next == nullptr) return EFI_NOT_FOUND;

  // Counted in bytes with the terminator: a 4-character name needs 10. On a short buffer the name
  // and GUID stay as they were, so the same cursor can be retried.
  const UINTN needed = (next->name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // This overwrites the buffer that `text` views, so `text` must not be used from here on.
  std::memcpy(name, next->name.data(), next->name.size() * sizeof(CHAR16));
  name[next->name.size()] = u'\0';
  *guid = next->guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableServices::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                         UINTN dataSize, const void* data) {
  if (name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<std::u16string_view> text = ReadName(name, kMaxNameChars + 1);
  // An empty name is refused because GetNextVariableName uses it to start a walk.
  if (!text || text->empty()) return EFI_INVALID_PARAMETER;
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  const VariableKey key{*guid, std::u16string(*text)};
  const EFI_STATUS status = Write(key, attributes, dataSize, static_cast<const UINT8*>(data));
  // The record carries the claimed size but no data, since a refused call's buffer must not be
  // read.
  if (EFI_ERROR(status) && log_ != nullptr)
    LogVariableWrite(*log_, {.operation = OperationOf(attributes, dataSize),
                             .key = key,
                             .attributes = attributes,
                             .size = dataSize,
                             .status = status});
  return status;
}

// Checks run from protection and faults, through attribute bits and the existing entry, to
// deletion and then sizes. Moving a check changes the status returned when a call breaks several
// rules.
EFI_STATUS VariableServices::Write(const VariableKey& key, UINT32 attributes, UINTN dataSize, const UINT8* data) {
  // The fixed names are protected even before they are published. This precedes the fault lookup,
  // so an injected write fault cannot replace EFI_WRITE_PROTECTED.
  bool readOnly = readOnly_.contains(key);
  if (GuidEquals(key.guid, EFI_GLOBAL_VARIABLE))
    readOnly = readOnly || std::find(std::begin(kReadOnlyGlobals), std::end(kReadOnlyGlobals), key.name) !=
                               std::end(kReadOnlyGlobals);
  if (readOnly) return EFI_WRITE_PROTECTED;
  if (auto fault = writeFaults_.find(key); fault != writeFaults_.end()) return fault->second;
  // Unknown bits are tested first, so a call with both unknown and authenticated bits gets
  // EFI_INVALID_PARAMETER rather than EFI_UNSUPPORTED.
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & (kAuthenticated | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) return EFI_UNSUPPORTED;

  const auto inVolatile = volatile_.find(key);
  const VariableValue* existing = inVolatile != volatile_.end() ? &inVolatile->second : nv_.Find(key);
  // Placed before the deletion branch so that Attributes 0 cannot remove an authenticated variable
  // either.
  if (existing != nullptr && (existing->attributes & kAuthenticated) != 0) return EFI_SECURITY_VIOLATION;

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // The append bit describes the call and not the variable, so it is dropped before attributes are
  // compared or stored.
  const UINT32 base = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  if (attributes == 0 || (dataSize == 0 && !append)) {
    if (existing == nullptr) return EFI_NOT_FOUND;
    if (attributes != 0 && base != existing->attributes) return EFI_INVALID_PARAMETER;
    // Only the visible entry is deleted. If a volatile variable was hiding a non-volatile one, the
    // latter becomes visible again. The bytes are subtracted first because erase invalidates the
    // iterator.
    if (inVolatile != volatile_.end()) {
      volatileBytes_ -= EntryBytes(inVolatile->first, inVolatile->second);
      volatile_.erase(inVolatile);
    } else if (EFI_ERROR(nv_.CommitErase(key))) {
      return EFI_DEVICE_ERROR;
    }
    if (log_ != nullptr) LogVariableWrite(*log_, {.operation = "delete", .key = key, .attributes = attributes});
    return EFI_SUCCESS;
  }
  // Checked after deletion, since a delete with Attributes 0 has no BOOTSERVICE_ACCESS bit.
  if ((base & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  // NON_VOLATILE is among the compared bits, so a volatile variable cannot be rewritten as a
  // non-volatile one.
  if (existing != nullptr && existing->attributes != base) return EFI_INVALID_PARAMETER;
  if (append && dataSize == 0) return EFI_SUCCESS;  // nothing to add; not even created

  // Every limit before any byte of the caller's data is read: DataSize is only a claim.
  const UINT64 nameBytes = VariableEntryBytes(key.name.size(), 0);
  // Written as a subtraction because nameBytes + dataSize could wrap for a huge dataSize; the
  // first test keeps the difference from going below zero. With a limit of 100 and a 4-character
  // name (10 bytes), 90 data bytes pass and 91 fail.
  if (nameBytes > limits_.maximumVariableBytes || dataSize > limits_.maximumVariableBytes - nameBytes)
    return EFI_INVALID_PARAMETER;
  const bool nonVolatile = (base & EFI_VARIABLE_NON_VOLATILE) != 0;
  // Only an append keeps the old data. Appending to a missing variable keeps 0 bytes and so
  // creates it.
  const UINT64 kept = append && existing != nullptr ? existing->data.size() : 0;
  const UINT64 newBytes = nameBytes + kept + dataSize;
  const UINT64 oldBytes = existing != nullptr ? EntryBytes(key, *existing) : 0;
  const UINT64 storage = nonVolatile ? limits_.nonVolatileStorageBytes : limits_.volatileStorageBytes;
  // The old entry is already in Used, so it is taken out before the new size goes in: 100 used, 30
  // old and 40 new make 110. The first test can fail only for an append, as a plain set passed the
  // same limit above.
  if (newBytes > limits_.maximumVariableBytes || Used(nonVolatile) - oldBytes + newBytes > storage)
    return EFI_OUT_OF_RESOURCES;

  // The new content is built apart from the stored entry, which stays whole until the commit. The
  // old bytes must be copied before then, because `existing` points into the map being changed.
  VariableValue value{base, {}};
  value.data.reserve(kept + dataSize);
  if (kept != 0) value.data.insert(value.data.end(), existing->data.begin(), existing->data.end());
  value.data.insert(value.data.end(), data, data + dataSize);
  if (nonVolatile) {
    // Commit restores the previous entry when its hook fails. The hook's own status is not passed
    // on.
    if (EFI_ERROR(nv_.Commit(key, std::move(value)))) return EFI_DEVICE_ERROR;
  } else {
    PutVolatile(key, std::move(value));
  }
  // The total is computed from the sizes because `value` has been moved from by now.
  if (log_ != nullptr)
    LogVariableWrite(*log_, {.operation = append ? "append" : "set",
                             .key = key,
                             .attributes = attributes,
                             .size = dataSize,
                             .data = {data, dataSize},
                             .total = kept + dataSize});
  return EFI_SUCCESS;
}

EFI_STATUS VariableServices::QueryVariableInfo(UINT32 attributes, UINT64* maximumStorage, UINT64* remainingStorage,
                                               UINT64* maximumVariableSize) const {
  if (maximumStorage == nullptr || remainingStorage == nullptr || maximumVariableSize == nullptr)
    return EFI_INVALID_PARAMETER;
  if ((attributes & ~kKnownAttributes) != 0 || (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;
  if ((attributes & (kAuthenticated | EFI_VARIABLE_HARDWARE_ERROR_RECORD)) != 0) return EFI_UNSUPPORTED;
  const bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  const UINT64 storage = nonVolatile ? limits_.nonVolatileStorageBytes : limits_.volatileStorageBytes;
  // Usage can exceed the quota, since platform variables and direct edits of the store are not
  // checked against limits. The clamp below then reports 0 instead of a wrapped, huge number.
  const UINT64 used = Used(nonVolatile);
  *maximumStorage = storage;
  *remainingStorage = used >= storage ? 0 : storage - used;
  *maximumVariableSize = limits_.maximumVariableBytes;
  return EFI_SUCCESS;
}

void VariableServices::SetPlatformVariable(std::u16string_view name, const EFI_GUID& guid,
                                           std::span<const UINT8> data) {
  VariableKey key{guid, std::u16string(name)};
  // Skips Write, so the host can publish a read-only variable again with a new value. No limit is
  // checked here.
  PutVolatile(key, VariableValue{kPlatformAttributes, {data.begin(), data.end()}});
  readOnly_.insert(std::move(key));
}

void VariableServices::CreateVolatile(const VolatileVariableSpec& variable) {
  const VariableKey key{variable.guid, variable.name};
  const std::string what = "the volatile variable " + Utf16ToDisplay(variable.name) + " " + GuidName(variable.guid);
  // An embedded NUL is refused because ReadName stops at the first one, so no caller could ever
  // name such a variable.
  if (variable.name.empty() || variable.name.size() > kMaxNameChars ||
      variable.name.find(u'\0') != std::u16string::npos)
    throw std::invalid_argument(what + ": not a name a variable can have");
  if ((variable.attributes & ~kPlatformAttributes) != 0 || (variable.attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)
    throw std::invalid_argument(what + ": attributes " + VariableAttributesText(variable.attributes) +
                                " are not those of a volatile variable (BS, or BS|RT)");
  if (variable.data.empty()) throw std::invalid_argument(what + " has no data");
  if (readOnly_.contains(key) ||
      (GuidEquals(key.guid, EFI_GLOBAL_VARIABLE) &&
       std::find(std::begin(kReadOnlyGlobals), std::end(kReadOnlyGlobals), key.name) != std::end(kReadOnlyGlobals)))
    throw std::invalid_argument(what + " is the platform's own, which the drivers cannot change");
  const UINT64 bytes = VariableEntryBytes(key.name.size(), variable.data.size());
  // Only volatile_ is searched: a non-volatile variable of the same key is left in place and
  // hidden. An existing volatile one is replaced even if its attributes differ.
  const auto existing = volatile_.find(key);
  const UINT64 replaced = existing != volatile_.end() ? EntryBytes(existing->first, existing->second) : 0;
  if (bytes > limits_.maximumVariableBytes || volatileBytes_ - replaced + bytes > limits_.volatileStorageBytes)
    throw std::invalid_argument(what + " takes " + std::to_string(bytes) + " bytes, more than the limits hold");
  PutVolatile(key, VariableValue{variable.attributes, variable.data});
}

void VariableServices::ApplyBootSpec(const VariableSpec& spec) {
  const UINT8 secureBoot[] = {spec.secureBoot}, setupMode[] = {spec.setupMode}, auditMode[] = {spec.auditMode};
  SetPlatformVariable(u"SecureBoot", EFI_GLOBAL_VARIABLE, secureBoot);
  SetPlatformVariable(u"SetupMode", EFI_GLOBAL_VARIABLE, setupMode);
  SetPlatformVariable(u"AuditMode", EFI_GLOBAL_VARIABLE, auditMode);
  for (const VolatileVariableSpec& variable : spec.bootVolatile) CreateVolatile(variable);
  // Each spec sets both directions, and EFI_SUCCESS in one leaves that direction working. If a
  // variable is listed twice, the later entry wins, even when it clears the earlier fault.
  for (const VariableFaultSpec& fault : spec.faults) {
    InjectReadFault(fault.guid, fault.name, fault.readStatus);
    InjectWriteFault(fault.guid, fault.name, fault.writeStatus);
  }
}

// Enumeration does not consult readFaults_, so a variable with a read fault is still listed.
void VariableServices::InjectReadFault(const EFI_GUID& guid, std::u16string_view name, EFI_STATUS status) {
  SetFault(readFaults_, guid, name, status);
}

void VariableServices::InjectWriteFault(const EFI_GUID& guid, std::u16string_view name, EFI_STATUS status) {
  SetFault(writeFaults_, guid, name, status);
}

const VariableValue* VariableServices::Find(const EFI_GUID& guid, std::u16string_view name) const {
  auto it = volatile_.find(VariableKey{guid, std::u16string(name)});
  if (it != volatile_.end()) return &it->second;
  return nv_.Find(guid, name);
}

// Checks neither limits nor protection; that is the caller's part. A new entry starts empty and
// uncounted, so bytes are subtracted only when one is replaced.
void VariableServices::PutVolatile(const VariableKey& key, VariableValue value) {
  auto [it, inserted] = volatile_.try_emplace(key);
  if (!inserted) volatileBytes_ -= EntryBytes(it->first, it->second);
  it->second = std::move(value);
  volatileBytes_ += EntryBytes(it->first, it->second);
}

UINT64 VariableServices::Used(bool nonVolatile) const { return nonVolatile ? nv_.UsedBytes() : volatileBytes_; }

}  // namespace sim
