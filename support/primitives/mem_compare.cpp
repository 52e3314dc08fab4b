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
    // Eight words a step with one branch; the word that differs is then found singly.
    for (UINTN steps = n / 64; steps > 0; --steps, a += 64, b += 64, n -= 64) {
      auto* wa = reinterpret_cast<const UnalignedWord*>(a);
      auto* wb = reinterpret_cast<const UnalignedWord*>(b);
      UINT64 diff = 0;
      for (UINTN k = 0; k < 8; ++k) diff |= wa[k] ^ wb[k];
      if (diff != 0) break;
    }
    for (; n >= 8 && *reinterpret_cast<const UnalignedWord*>(a) == *reinterpret_cast<const UnalignedWord*>(b);
         a += 8, b += 8, n -= 8) {
    }
  }
  // The bytes after the last equal word.
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return static_cast<INTN>(static_cast<INT8>(*a)) - static_cast<INT8>(*b);
  }
  return 0;
}
