// The variables of a simulated machine: the non-volatile ones it starts with, the Secure Boot
// state and the volatile variables the platform makes at every boot, store limits and injected
// faults.
#pragma once
#include <string>
#include <vector>

#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"

namespace sim {

struct NvVariableSpec {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  std::vector<UINT8> data;
  bool operator==(const NvVariableSpec&) const = default;
};

// A volatile variable made afresh at every boot before the first driver runs, as another part of
// the firmware would make it; the drivers may rewrite or delete it. Volatile attributes only
// (BS, or BS | RT): a non-volatile variable is an NvVariableSpec.
struct VolatileVariableSpec {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
  std::vector<UINT8> data;
  bool operator==(const VolatileVariableSpec&) const = default;
};

// A variable that fails on purpose: status 0 (EFI_SUCCESS) leaves that direction working.
struct VariableFaultSpec {
  std::u16string name;
  EFI_GUID guid{};
  EFI_STATUS readStatus = EFI_SUCCESS;   // returned by GetVariable
  EFI_STATUS writeStatus = EFI_SUCCESS;  // returned by SetVariable
  bool operator==(const VariableFaultSpec&) const = default;
};

// Store sizes reported by QueryVariableInfo and enforced by SetVariable.
struct VariableLimits {
  UINT64 nonVolatileStorageBytes = 256 * 1024;
  UINT64 volatileStorageBytes = 256 * 1024;
  UINT64 maximumVariableBytes = 64 * 1024;  // name (with terminator) plus data
  bool operator==(const VariableLimits&) const = default;
};

struct VariableSpec {
  // Seeded into the machine's store when a run starts without saved state.
  std::vector<NvVariableSpec> nonVolatile;
  // Published at every boot as one-byte volatile (BS|RT) variables, read-only to the drivers.
  UINT8 secureBoot = 0;
  UINT8 setupMode = 1;
  UINT8 auditMode = 0;
  // Made at every boot, writable by the drivers.
  std::vector<VolatileVariableSpec> bootVolatile;
  VariableLimits limits;
  std::vector<VariableFaultSpec> faults;
  bool operator==(const VariableSpec&) const = default;
};

}  // namespace sim
