/*
 * Fills memory with a repeated value. The byte fills widen their value to a 64-bit pattern and
 * share one word loop, while the 32-bit and 64-bit fills store one element at a time.
 */
#include "support/primitives/memory.h"
#include "support/primitives/word_access.h"

namespace {

void StoreWords(UINT8* Buffer, UINTN Length, UINT64 Pattern) {
  auto* w = reinterpret_cast<UnalignedWord*>(Buffer);
  UINTN words = Length / 8;
  UINTN i = 0;
  for (; i + 4 <= words; i += 4) {
    w[i] = Pattern;
    w[i + 1] = Pattern;
    w[i + 2] = Pattern;
    w[i + 3] = Pattern;
  }
  for (; i < words; ++i) w[i] = Pattern;
  // The tail takes the pattern's low byte, which is right only because both callers pass eight
  // equal bytes.
  for (UINTN b = words * 8; b < Length; ++b) Buffer[b] = static_cast<UINT8>(Pattern);
}

}  // namespace

void* MemFill(void* Buffer, UINTN Length, UINT8 Value) {
  // The multiplication copies the byte into all eight positions: 0xAB becomes 0xABABABABABABABAB.
  StoreWords(static_cast<UINT8*>(Buffer), Length, Value * 0x0101010101010101ull);
  return Buffer;
}

void* MemZero(void* Buffer, UINTN Length) {
  StoreWords(static_cast<UINT8*>(Buffer), Length, 0);
  return Buffer;
}

void* MemFill32(void* Buffer, UINTN Count, UINT32 Value) {
  auto* e = static_cast<UnalignedWord32*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) e[i] = Value;
  return Buffer;
}

void* MemFill64(void* Buffer, UINTN Count, UINT64 Value) {
  auto* e = static_cast<UnalignedWord*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) e[i] = Value;
  return Buffer;
}
