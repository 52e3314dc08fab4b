#include "support/primitives/memory.h"
#include "support/primitives/word_access.h"

INTN MemCompare(const void* First, const void* Second, UINTN Length) {
  auto* a = static_cast<const UINT8*>(First);
  auto* b = static_cast<const UINT8*>(Second);
  for (UINTN i = 0; i < Length; ++i) {
    if (a[i] != b[i]) return static_cast<INTN>(a[i]) - static_cast<INTN>(b[i]);
  }
  return 0;
}

INTN MemCompareByWords(const void* First, const void* Second, UINTN Length) {
  auto* a = static_cast<const UINT8*>(First);
  auto* b = static_cast<const UINT8*>(Second);
  UINTN n = Length;
  if (n >= 8) {
    // Same offset within a word: step bytes up to the first buffer's word boundary, so that the
    // word reads below are aligned on both sides.
    UINTN offset = reinterpret_cast<UINTN>(a) & 7;
    if (offset != 0 && offset == (reinterpret_cast<UINTN>(b) & 7)) {
      for (UINTN head = 8 - offset; head > 0; --head, ++a, ++b, --n) {
        if (*a != *b) return static_cast<INTN>(static_cast<INT8>(*a)) - static_cast<INT8>(*b);
      }
    }
    auto* wa = reinterpret_cast<const UnalignedWord*>(a);
    auto* wb = reinterpret_cast<const UnalignedWord*>(b);
    UINTN i = 0;
    for (; n - i * 8 >= 32; i += 4) {
      UINT64 diff = (wa[i] ^ wb[i]) | (wa[i + 1] ^ wb[i + 1]) | (wa[i + 2] ^ wb[i + 2]) | (wa[i + 3] ^ wb[i + 3]);
      if (diff != 0) break;
    }
    for (; n - i * 8 >= 8 && wa[i] == wb[i]; ++i) {
    }
    a += i * 8;
    b += i * 8;
    n -= i * 8;
  }
  // The bytes after the last equal word.
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return static_cast<INTN>(static_cast<INT8>(*a)) - static_cast<INT8>(*b);
  }
  return 0;
}
