// Little-endian reads and writes at any byte address. Device-path nodes, packed Setup fields
// and signature lists put multi-byte fields at odd offsets; a cast to a wider pointer there
// would be undefined behaviour, so such fields go through these helpers.
#pragma once
#include "uefi/base_types.h"

inline UINT16 ReadUnaligned16(const void* Address) {
  const UINT8* p = static_cast<const UINT8*>(Address);
  return static_cast<UINT16>(p[0] | (p[1] << 8));
}

inline UINT32 ReadUnaligned32(const void* Address) {
  const UINT8* p = static_cast<const UINT8*>(Address);
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}

inline UINT64 ReadUnaligned64(const void* Address) {
  const UINT8* p = static_cast<const UINT8*>(Address);
  return static_cast<UINT64>(ReadUnaligned32(p)) | (static_cast<UINT64>(ReadUnaligned32(p + 4)) << 32);
}

inline void WriteUnaligned16(void* Address, UINT16 Value) {
  UINT8* p = static_cast<UINT8*>(Address);
  p[0] = static_cast<UINT8>(Value);
  p[1] = static_cast<UINT8>(Value >> 8);
}

inline void WriteUnaligned32(void* Address, UINT32 Value) {
  UINT8* p = static_cast<UINT8*>(Address);
  p[0] = static_cast<UINT8>(Value);
  p[1] = static_cast<UINT8>(Value >> 8);
  p[2] = static_cast<UINT8>(Value >> 16);
  p[3] = static_cast<UINT8>(Value >> 24);
}

inline void WriteUnaligned64(void* Address, UINT64 Value) {
  UINT8* p = static_cast<UINT8*>(Address);
  WriteUnaligned32(p, static_cast<UINT32>(Value));
  WriteUnaligned32(p + 4, static_cast<UINT32>(Value >> 32));
}
