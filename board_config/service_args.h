// The UEFI service signatures take non-const pointers to the GUIDs and variable names that the
// services only read; the driver's own are constants. These are the one place the constness goes.
#pragma once
#include "uefi/base_types.h"

inline EFI_GUID* GuidArg(const EFI_GUID& Guid) { return const_cast<EFI_GUID*>(&Guid); }
inline CHAR16* NameArg(const CHAR16* Name) { return const_cast<CHAR16*>(Name); }
