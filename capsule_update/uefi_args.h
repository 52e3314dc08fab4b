// UEFI services take non-const pointers to GUIDs, names and buffers that they only read. These
// pass the driver's constants in one place instead of a cast at each call.
#pragma once
#include "uefi/base_types.h"

inline EFI_GUID* GuidArg(const EFI_GUID& Guid) { return const_cast<EFI_GUID*>(&Guid); }
inline CHAR16* NameArg(const CHAR16* Name) { return const_cast<CHAR16*>(Name); }
inline void* BufferArg(const void* Buffer) { return const_cast<void*>(Buffer); }
