// UEFI services take non-const pointers to GUIDs and names that they only read. These pass the
// driver's constant GUIDs and names in one place instead of a cast at each call.
#pragma once
#include "uefi/base_types.h"

inline EFI_GUID* GuidArg(const EFI_GUID& Guid) { return const_cast<EFI_GUID*>(&Guid); }
inline CHAR16* NameArg(const CHAR16* Name) { return const_cast<CHAR16*>(Name); }
