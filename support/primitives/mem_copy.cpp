#include "support/primitives/memory.h"
#include "support/primitives/word_access.h"

namespace {

// Whole words first, then the tail bytes. Each group of words is read before it is written, so
// a source at or above the destination may overlap it.
void CopyForward(UINT8* Destination, const UINT8* Source, UINTN Length) {
  auto* d = reinterpret_cast<UnalignedWord*>(Destination);
  auto* s = reinterpret_cast<const UnalignedWord*>(Source);
  UINTN words = Length / 8;
  UINTN i = 0;
  for (; i + 4 <= words; i += 4) {
    UINT64 w0 = s[i], w1 = s[i + 1], w2 = s[i + 2], w3 = s[i + 3];
    d[i] = w0;
    d[i + 1] = w1;
    d[i + 2] = w2;
    d[i + 3] = w3;
  }
  for (; i < words; ++i) d[i] = s[i];
  for (UINTN b = words * 8; b < Length; ++b) Destination[b] = Source[b];
}

}  // namespace

void* MemCopy(void* Destination, const void* Source, UINTN Length) {
  auto* d = static_cast<UINT8*>(Destination);
  auto* s = static_cast<const UINT8*>(Source);
  UINTN dst = reinterpret_cast<UINTN>(d);
  UINTN src = reinterpret_cast<UINTN>(s);
  if (src >= dst || src + Length - 1 < dst) {
    CopyForward(d, s, Length);
  } else {
    // The source starts below the destination and overlaps it: copy from the end.
    for (UINTN i = Length; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return Destination;
}
