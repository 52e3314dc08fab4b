// PcdService: a typed token store seeded from the machine description at every boot. The
// protocol's entries reach the store through the active boot. A get of a token the store does
// not hold returns 0 (a null pointer, FALSE) and is logged; a set creates or overwrites the
// token with the set's type, is logged as "pcd" and is remembered, so that a tool can list what
// the boot's drivers set. Pointer data stays at one address for the boot once a get has
// returned it, unless a larger SetPtr replaces it.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/core/boot_log.h"
#include "sim/machine/pcd_spec.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/status.h"

namespace sim {

class PcdStore {
 public:
  explicit PcdStore(const PcdSpec& spec = {}, BootLog* log = nullptr);
  PcdStore(const PcdStore&) = delete;
  PcdStore& operator=(const PcdStore&) = delete;

  // Install this under PCD_SERVICE_PROTOCOL_GUID.
  PCD_SERVICE_PROTOCOL* Interface() { return &protocol_; }

  UINT8 Get8(UINTN token);
  UINT16 Get16(UINTN token);
  UINT32 Get32(UINTN token);
  UINT64 Get64(UINTN token);
  void* GetPtr(UINTN token);
  BOOLEAN GetBool(UINTN token);
  UINTN GetSize(UINTN token);
  EFI_STATUS Set8(UINTN token, UINT8 value);
  EFI_STATUS Set16(UINTN token, UINT16 value);
  EFI_STATUS Set32(UINTN token, UINT32 value);
  EFI_STATUS Set64(UINTN token, UINT64 value);
  EFI_STATUS SetPtr(UINTN token, UINTN* size, const void* buffer);
  EFI_STATUS SetBool(UINTN token, BOOLEAN value);

  // Throws std::invalid_argument for a duplicate token or a value wider than its type.
  void Seed(const PcdSpec& spec);

  // Host-side view, no logging: the token's type, or nothing when the store does not hold it.
  std::optional<PcdType> TypeOf(UINTN token) const;
  UINT64 Value(UINTN token) const;             // integer and Bool tokens; 0 otherwise
  std::span<const UINT8> Bytes(UINTN token) const;  // Pointer tokens; empty otherwise
  // The tokens a set has written since the store was made (seeding is no set), in ascending order.
  const std::set<UINTN>& SetTokens() const { return setTokens_; }

  // The pointer token whose current data holds `address` (its first byte, for data of no
  // bytes), with the offset into the data; nothing when no token's data holds it.
  struct DataLocation {
    UINTN token = 0;
    size_t offset = 0;
    size_t size = 0;  // the token's data size
  };
  std::optional<DataLocation> FindData(const void* address) const;

 private:
  struct Token {
    PcdType type = PcdType::Uint8;
    UINT64 value = 0;
    std::unique_ptr<UINT8[]> bytes;  // Pointer tokens: stable storage of `capacity` bytes
    size_t size = 0;
    size_t capacity = 0;
  };

  UINT64 GetInteger(UINTN token, PcdType type, const char* what);
  EFI_STATUS SetInteger(UINTN token, PcdType type, UINT64 value, const char* what);
  void Log(std::string text) const;
  void LogSet(std::string_view operation, UINTN token, std::string text, std::vector<LogField> fields) const;

  BootLog* log_;
  PCD_SERVICE_PROTOCOL protocol_;
  std::map<UINTN, Token> tokens_;
  // Storage a larger SetPtr replaced, kept so that a pointer a driver holds never dangles.
  std::vector<std::unique_ptr<UINT8[]>> retired_;
  std::set<UINTN> setTokens_;
};

}  // namespace sim
