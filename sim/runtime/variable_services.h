// The variable services of one boot: the machine's non-volatile store plus this boot's volatile
// variables (a new VariableServices per boot, so volatile ones are gone at every reset).
//
// Rules beyond the basic ones:
// - A rewrite of an existing variable with other attributes fails with EFI_INVALID_PARAMETER
//   and changes nothing; deleting with DataSize 0 follows the same rule, Attributes 0 deletes
//   whatever the attributes.
// - Attributes need BOOTSERVICE_ACCESS (so NV without BS, and RT without BS, are invalid);
//   unknown bits are invalid.
// - Authenticated writes (AUTHENTICATED_WRITE_ACCESS, TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
//   ENHANCED_AUTHENTICATED_ACCESS) and HARDWARE_ERROR_RECORD are not provided: EFI_UNSUPPORTED.
//   A stored variable that carries an authenticated attribute (a Secure Boot database seeded by
//   the machine) cannot be changed or deleted: EFI_SECURITY_VIOLATION.
// - SecureBoot, SetupMode and AuditMode (EFI_GLOBAL_VARIABLE), and every variable published with
//   SetPlatformVariable, are read-only: EFI_WRITE_PROTECTED.
// - Every limit is checked before a byte of the caller's data is read: a DataSize whose entry
//   (name with terminator plus data) exceeds the maximum variable size is EFI_INVALID_PARAMETER,
//   as UEFI defines it; an append that would grow past it, or a write the storage cannot hold,
//   is EFI_OUT_OF_RESOURCES.
// - A non-volatile change is committed through the store's commit hook before SetVariable
//   reports success; a failed commit is EFI_DEVICE_ERROR and changes nothing.
#pragma once
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "uefi/runtime_services.h"
#include "uefi/status.h"
#include "sim/machine/variable_spec.h"
#include "sim/runtime/variable_store.h"

namespace sim {

class BootLog;

// Injected faults: the status a variable's reads (or writes) return.
using FaultMap = std::map<VariableKey, EFI_STATUS, std::less<>>;

class VariableServices {
 public:
  // Longest name accepted, in characters without the terminator; a longer or unterminated
  // name is an invalid parameter.
  static constexpr size_t kMaxNameChars = kMaxVariableNameChars;

  VariableServices(VariableStore& nonVolatile, BootLog* log, VariableLimits limits = {});
  VariableServices(const VariableServices&) = delete;
  VariableServices& operator=(const VariableServices&) = delete;

  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data);
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                         const void* data);
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64* maximumStorage, UINT64* remainingStorage,
                               UINT64* maximumVariableSize) const;

  // Publishes a volatile BS|RT variable that the drivers can read but not change.
  void SetPlatformVariable(std::u16string_view name, const EFI_GUID& guid, std::span<const UINT8> data);
  // Makes a volatile variable the drivers may change, as another part of the firmware would.
  // Throws std::invalid_argument for attributes a volatile variable cannot have, no data, a
  // name the services refuse, a platform variable's key, or a variable the limits cannot hold.
  void CreateVolatile(const VolatileVariableSpec& variable);
  // The per-boot part of a machine's variable description: SecureBoot, SetupMode, AuditMode,
  // the volatile variables made at every boot and the injected faults. Throws as CreateVolatile.
  void ApplyBootSpec(const VariableSpec& spec);

  // Fault injection: GetVariable (or SetVariable) of that variable returns `status`;
  // EFI_SUCCESS removes the fault.
  void InjectReadFault(const EFI_GUID& guid, std::u16string_view name, EFI_STATUS status);
  void InjectWriteFault(const EFI_GUID& guid, std::u16string_view name, EFI_STATUS status);

  // Host-side view (no fault applied): the volatile variable, else the non-volatile one.
  const VariableValue* Find(const EFI_GUID& guid, std::u16string_view name) const;
  const VariableMap& Volatile() const { return volatile_; }

 private:
  EFI_STATUS Write(const VariableKey& key, UINT32 attributes, UINTN dataSize, const UINT8* data);
  void PutVolatile(const VariableKey& key, VariableValue value);
  UINT64 Used(bool nonVolatile) const;

  VariableStore& nv_;
  BootLog* log_;
  VariableLimits limits_;
  VariableMap volatile_;
  UINT64 volatileBytes_ = 0;  // VariableEntryBytes over volatile_
  std::set<VariableKey, std::less<>> readOnly_;
  FaultMap readFaults_;
  FaultMap writeFaults_;
};

}  // namespace sim
