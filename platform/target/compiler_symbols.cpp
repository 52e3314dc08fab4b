// The few C library symbols a compiler may emit calls to in freestanding code. Target build
// only: on the host they would shadow the C library's and hide copies from the sanitizers.
// The loops are plain byte loops and this file is built with -fno-builtin and without loop
// idiom recognition, so none of them is turned back into a call of itself.
#include "uefi/base_types.h"

extern "C" {

void* memcpy(void* Destination, const void* Source, UINTN Length) {
  UINT8* d = static_cast<UINT8*>(Destination);
  const UINT8* s = static_cast<const UINT8*>(Source);
  for (UINTN i = 0; i < Length; ++i) d[i] = s[i];
  return Destination;
}

void* memmove(void* Destination, const void* Source, UINTN Length) {
  UINT8* d = static_cast<UINT8*>(Destination);
  const UINT8* s = static_cast<const UINT8*>(Source);
  if (d < s) {
    for (UINTN i = 0; i < Length; ++i) d[i] = s[i];
  } else {
    for (UINTN i = Length; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return Destination;
}

void* memset(void* Buffer, int Value, UINTN Length) {
  UINT8* b = static_cast<UINT8*>(Buffer);
  for (UINTN i = 0; i < Length; ++i) b[i] = static_cast<UINT8>(Value);
  return Buffer;
}

int memcmp(const void* Left, const void* Right, UINTN Length) {
  const UINT8* l = static_cast<const UINT8*>(Left);
  const UINT8* r = static_cast<const UINT8*>(Right);
  for (UINTN i = 0; i < Length; ++i) {
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  }
  return 0;
}
}
