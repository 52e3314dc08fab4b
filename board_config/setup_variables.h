// The five Setup variables whose defaults the boards override: name, vendor GUID and size as
// the override tables carry them.
#pragma once
#include "uefi/base_types.h"
#include "uefi/guids.h"

struct SetupVariableInfo {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT64 Size;
};

inline constexpr SetupVariableInfo kSetupVariable = {u"Setup", &SetupVariableGuid, 2996};
inline constexpr SetupVariableInfo kSaSetupVariable = {u"SaSetup", &SaSetupVariableGuid, 1063};
inline constexpr SetupVariableInfo kCpuSetupVariable = {u"CpuSetup", &CpuSetupVariableGuid, 555};
inline constexpr SetupVariableInfo kPchSetupVariable = {u"PchSetup", &PchSetupVariableGuid, 1734};
inline constexpr SetupVariableInfo kMeSetupVariable = {u"MeSetup", &MeSetupVariableGuid, 49};
