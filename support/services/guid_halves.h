// GUIDs compared as two 64-bit halves, as the configuration-table and HOB lookups do.
#pragma once
#include "platform/unaligned.h"
#include "uefi/base_types.h"

inline bool GuidHalvesEqual(const EFI_GUID* Left, const EFI_GUID* Right) {
  return ReadUnaligned64(Left) == ReadUnaligned64(Right) &&
         ReadUnaligned64(reinterpret_cast<const UINT8*>(Left) + 8) ==
             ReadUnaligned64(reinterpret_cast<const UINT8*>(Right) + 8);
}
