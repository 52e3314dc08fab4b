/*
 * Keeps the tokens in a map and offers them through a table of plain functions. A driver's call
 * enters one of the free functions, which finds the store of the active boot and forwards to the
 * member of the same name. Integer and Bool calls all meet in GetInteger and SetInteger, which
 * handle types, masks and logging, while pointer tokens have storage of their own in GetPtr and
 * SetPtr. Storage that a set displaces moves to retired_ instead of being freed, because drivers
 * may still hold its address. The constructor fills the table and then seeds the tokens.
 */
#include "sim/pi_services/pcd_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/core/address_namer.h"
#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/runtime/hex_text.h"
#include "sim/services/log_record.h"

namespace sim {
namespace {

// What each type holds: its name in log lines, the bits of its value, its size in bytes
// (a pointer token's size is its data's).
struct PcdTypeInfo {
  const char* name;
  UINT64 mask;
  UINTN width;
};
// Indexed by the value of PcdType, so the rows must keep the order of its enumerators.
constexpr PcdTypeInfo kTypeInfo[] = {
    {"UINT8", 0xFF, 1},         {"UINT16", 0xFFFF, 2}, {"UINT32", 0xFFFFFFFF, 4},
    {"UINT64", ~UINT64{0}, 8}, {"BOOLEAN", 1, 1},     {"pointer", ~UINT64{0}, 0},
};
// Catches a missing or extra row, with Pointer as the last enumerator; it cannot catch rows in the
// wrong order.
static_assert(std::size(kTypeInfo) == static_cast<size_t>(PcdType::Pointer) + 1);

const char* TypeName(PcdType type) { return kTypeInfo[static_cast<size_t>(type)].name; }
UINT64 Mask(PcdType type) { return kTypeInfo[static_cast<size_t>(type)].mask; }
UINTN Width(PcdType type) { return kTypeInfo[static_cast<size_t>(type)].width; }

// Looked up anew on each call, because the protocol's functions get no argument that says which
// store they belong to. Null when the boot has none.
PcdStore* Store() { return ActiveBoot().pcds; }

// The protocol's entries: a boot without a PCD store reads zeros and refuses sets.
void EFIAPI SetSku(UINTN) {}
UINT8 EFIAPI Get8(UINTN t) { return Store() ? Store()->Get8(t) : 0; }
UINT16 EFIAPI Get16(UINTN t) { return Store() ? Store()->Get16(t) : 0; }
UINT32 EFIAPI Get32(UINTN t) { return Store() ? Store()->Get32(t) : 0; }
UINT64 EFIAPI Get64(UINTN t) { return Store() ? Store()->Get64(t) : 0; }
void* EFIAPI GetPtr(UINTN t) { return Store() ? Store()->GetPtr(t) : nullptr; }
BOOLEAN EFIAPI GetBool(UINTN t) { return Store() ? Store()->GetBool(t) : FALSE; }
UINTN EFIAPI GetSize(UINTN t) { return Store() ? Store()->GetSize(t) : 0; }
void EFIAPI GetEx() {}  // token-space lookups are not provided
EFI_STATUS EFIAPI Set8(UINTN t, UINT8 v) { return Store() ? Store()->Set8(t, v) : EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Set16(UINTN t, UINT16 v) { return Store() ? Store()->Set16(t, v) : EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Set32(UINTN t, UINT32 v) { return Store() ? Store()->Set32(t, v) : EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Set64(UINTN t, UINT64 v) { return Store() ? Store()->Set64(t, v) : EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetPtr(UINTN t, UINTN* size, void* buffer) {
  return Store() ? Store()->SetPtr(t, size, buffer) : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) { return Store() ? Store()->SetBool(t, v) : EFI_UNSUPPORTED; }

}  // namespace

PcdStore::PcdStore(const PcdSpec& spec, BootLog* log) : log_(log) {
  // The sim:: is needed: inside the class the bare name means the member function, whose pointer
  // does not fit the slot.
  protocol_.SetSku = &sim::SetSku;
  protocol_.Get8 = &sim::Get8;
  protocol_.Get16 = &sim::Get16;
  protocol_.Get32 = &sim::Get32;
  protocol_.Get64 = &sim::Get64;
  protocol_.GetPtr = &sim::GetPtr;
  protocol_.GetBool = &sim::GetBool;
  protocol_.GetSize = &sim::GetSize;
  for (auto& entry : protocol_.GetEx) entry = &GetEx;
  protocol_.Set8 = &sim::Set8;
  protocol_.Set16 = &sim::Set16;
  protocol_.Set32 = &sim::Set32;
  protocol_.Set64 = &sim::Set64;
  protocol_.SetPtr = &sim::SetPtr;
  protocol_.SetBool = &sim::SetBool;
  Seed(spec);
}

// Neither logs nor touches setTokens_. A token the store already holds counts as a duplicate, even
// one that a driver has set. When an entry throws, the entries before it stay in the store.
void PcdStore::Seed(const PcdSpec& spec) {
  for (const PcdEntry& e : spec.entries) {
    const std::string what = "PCD token " + std::to_string(e.token);
    if (tokens_.count(e.token) != 0) throw std::invalid_argument(what + " is given twice");
    Token token;
    token.type = e.type;
    if (e.type == PcdType::Pointer) {
      token.size = e.bytes.size();
      // At least one byte, so that data of no bytes still has an address of its own, which GetPtr
      // returns and FindData can match.
      token.capacity = std::max<size_t>(token.size, 1);
      token.bytes = std::make_unique<UINT8[]>(token.capacity);
      if (token.size != 0) std::memcpy(token.bytes.get(), e.bytes.data(), token.size);
    } else if (e.type == PcdType::Bool) {
      // Any nonzero value becomes 1, so a Bool entry is never refused as too wide.
      token.value = e.value != 0 ? 1 : 0;
    } else {
      // A bit outside the mask means the value is too wide: 0x1FF for a UINT8 leaves 0x100 and
      // throws.
      if ((e.value & ~Mask(e.type)) != 0)
        throw std::invalid_argument(what + ": value " + HexText(e.value) + " does not fit " + TypeName(e.type));
      token.value = e.value;
    }
    tokens_.emplace(e.token, std::move(token));
  }
}

// The shared path of the integer and Bool gets; `what` is the operation's name in the log. Only
// unusual reads are logged: a token that is missing, holds a pointer or has another type. A read
// that matches the token's type leaves no trace.
UINT64 PcdStore::GetInteger(UINTN token, PcdType type, const char* what) {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) {
    Log(std::string(what) + " " + std::to_string(token) + ": not set, returns 0");
    return 0;
  }
  const std::string name = std::string(what) + " " + std::to_string(token);
  if (it->second.type == PcdType::Pointer) {
    Log(name + ": holds a pointer value, returns 0");
    return 0;
  }
  // Another integer type is logged but still answered, cut to the width asked for: get8 of a
  // UINT32 token holding 0x1234 returns 0x34.
  if (it->second.type != type) Log(name + ": holds a " + TypeName(it->second.type) + " value");
  // Tested against zero instead of masked: a UINT8 token holding 2 reads as 1 here, while the mask
  // of Bool would make it 0.
  if (type == PcdType::Bool) return it->second.value != 0 ? 1 : 0;
  return it->second.value & Mask(type);
}

UINT8 PcdStore::Get8(UINTN token) { return static_cast<UINT8>(GetInteger(token, PcdType::Uint8, "get8")); }
UINT16 PcdStore::Get16(UINTN token) { return static_cast<UINT16>(GetInteger(token, PcdType::Uint16, "get16")); }
UINT32 PcdStore::Get32(UINTN token) { return static_cast<UINT32>(GetInteger(token, PcdType::Uint32, "get32")); }
UINT64 PcdStore::Get64(UINTN token) { return GetInteger(token, PcdType::Uint64, "get64"); }
BOOLEAN PcdStore::GetBool(UINTN token) { return GetInteger(token, PcdType::Bool, "getbool") != 0 ? TRUE : FALSE; }

void* PcdStore::GetPtr(UINTN token) {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) {
    Log("getptr " + std::to_string(token) + ": not set, returns null");
    return nullptr;
  }
  if (it->second.type != PcdType::Pointer) {
    Log("getptr " + std::to_string(token) + ": holds a " + TypeName(it->second.type) + " value, returns null");
    return nullptr;
  }
  // This is the store's own storage, not a copy: what a caller writes through the pointer changes
  // the token's data, without a log line.
  return it->second.bytes.get();
}

UINTN PcdStore::GetSize(UINTN token) {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) {
    Log("getsize " + std::to_string(token) + ": not set, returns 0");
    return 0;
  }
  // For pointer data the size last set, which can be below the capacity of its storage.
  return it->second.type == PcdType::Pointer ? it->second.size : Width(it->second.type);
}

// The shared path of the integer and Bool sets. The token takes the type of this set whatever it
// held before, so a set never fails over a type. The value must already fit the type; nothing is
// masked here.
EFI_STATUS PcdStore::SetInteger(UINTN token, PcdType type, UINT64 value, const char* what) {
  Token& t = tokens_[token];
  // Has to come before the reset in the next line, which would free the storage under a driver
  // that still holds its address.
  if (t.type == PcdType::Pointer && t.bytes) retired_.push_back(std::move(t.bytes));
  t = Token{};
  t.type = type;
  t.value = value;
  setTokens_.insert(token);
  // A 64-bit token holding an address of the boot is logged by what it points at: the address
  // itself is the host's and differs from run to run.
  std::optional<std::string> pointee;
  // Zero is no address, and without an active boot there is nothing to look the address up in. The
  // raw number stays in the record's "value" field either way.
  if (type == PcdType::Uint64 && value != 0 && HasActiveBoot()) pointee = AddressNamer(ActiveBoot()).Name(value);
  if (pointee)
    LogSet(what, token, *pointee, MakeFields(LogField{"value", value}, LogField{"pointee", *pointee}));
  else
    LogSet(what, token, HexText(value), MakeFields(LogField{"value", value}));
  return EFI_SUCCESS;
}

// The parameter's own type limits the value to the token's width, here and in the three sets
// below.
EFI_STATUS PcdStore::Set8(UINTN token, UINT8 value) { return SetInteger(token, PcdType::Uint8, value, "set8"); }
EFI_STATUS PcdStore::Set16(UINTN token, UINT16 value) { return SetInteger(token, PcdType::Uint16, value, "set16"); }
EFI_STATUS PcdStore::Set32(UINTN token, UINT32 value) { return SetInteger(token, PcdType::Uint32, value, "set32"); }
EFI_STATUS PcdStore::Set64(UINTN token, UINT64 value) { return SetInteger(token, PcdType::Uint64, value, "set64"); }
EFI_STATUS PcdStore::SetBool(UINTN token, BOOLEAN value) {
  return SetInteger(token, PcdType::Bool, value != FALSE ? 1 : 0, "setbool");
}

EFI_STATUS PcdStore::SetPtr(UINTN token, UINTN* size, const void* buffer) {
  // No bytes may come with a null buffer. The check precedes the map access because operator[]
  // would create the token even for a refused call.
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  Token& t = tokens_[token];
  // Storage that is large enough is used again, which keeps its address: after 16 bytes, a set of
  // 10 stays in place with a capacity of 16, and so does a later one of 16, but 17 bytes get new
  // storage.
  if (t.type != PcdType::Pointer || !t.bytes || t.capacity < *size) {
    // Besides keeping old pointers valid, this keeps `buffer` readable for the copy below when it
    // points into the token's own former data.
    if (t.bytes) retired_.push_back(std::move(t.bytes));
    t.capacity = std::max<size_t>(*size, 1);
    t.bytes = std::make_unique<UINT8[]>(t.capacity);
  }
  t.type = PcdType::Pointer;
  t.value = 0;
  t.size = *size;
  // The source may overlap the target, since GetPtr hands out this same storage; memmove allows
  // that, memcpy does not.
  if (*size != 0) std::memmove(t.bytes.get(), buffer, *size);
  setTokens_.insert(token);
  LogSet("setptr", token, std::to_string(*size) + " bytes", MakeFields(LogField{"size", UINT64{*size}}));
  return EFI_SUCCESS;
}

std::optional<PcdType> PcdStore::TypeOf(UINTN token) const {
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second.type;
}

UINT64 PcdStore::Value(UINTN token) const {
  auto it = tokens_.find(token);
  return it == tokens_.end() || it->second.type == PcdType::Pointer ? 0 : it->second.value;
}

std::span<const UINT8> PcdStore::Bytes(UINTN token) const {
  auto it = tokens_.find(token);
  if (it == tokens_.end() || it->second.type != PcdType::Pointer) return {};
  return {it->second.bytes.get(), it->second.size};
}

// Searches the current data only: an address in storage that has moved to retired_ is not found.
std::optional<PcdStore::DataLocation> PcdStore::FindData(const void* address) const {
  const auto* at = static_cast<const UINT8*>(address);
  for (const auto& [number, token] : tokens_) {
    if (token.type != PcdType::Pointer || !token.bytes) continue;  // an integer token has no data to point into
    const UINT8* start = token.bytes.get();
    // The end is exclusive: 16 bytes match offsets 0 to 15. The separate test for the first byte
    // is what lets data of no bytes match.
    if (at == start || (at > start && at < start + token.size))
      return DataLocation{number, static_cast<size_t>(at - start), token.size};
  }
  return std::nullopt;
}

void PcdStore::Log(std::string text) const {
  if (log_ != nullptr) log_->Add(log_category::kPcd, std::move(text));
}

// "set8 442 = 0x9", with the operation, the token and what was set as fields.
void PcdStore::LogSet(std::string_view operation, UINTN token, std::string text, std::vector<LogField> fields) const {
  AddRecord(log_, log_category::kPcd, [&] {
    std::vector<LogField> all =
        MakeFields(LogField{"operation", std::string(operation)}, LogField{"token", UINT64{token}});
    // Moves out of the caller's vector, so the lambda can build the full record only once.
    for (LogField& field : fields) all.push_back(std::move(field));
    return LogLine{std::string(operation) + " " + std::to_string(token) + " = " + text, std::move(all)};
  });
}

}  // namespace sim
