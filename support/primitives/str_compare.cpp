/*
 * Orders 16-bit strings by the numeric value of their first differing character, with no case
 * folding or locale.
 */
#include "support/primitives/string.h"

namespace {
INTN Difference(CHAR16 First, CHAR16 Second) {
  return static_cast<INTN>(static_cast<UINT16>(First)) - static_cast<INTN>(static_cast<UINT16>(Second));
}
}  // namespace

INTN Str16Compare(const CHAR16* First, const CHAR16* Second) {
  while (*First != 0 && *First == *Second) {
    ++First;
    ++Second;
  }
  return Difference(*First, *Second);
}

INTN Str16CompareN(const CHAR16* First, const CHAR16* Second, UINTN Maximum) {
  if (Maximum == 0) return 0;
  // The loop stops one short of Maximum because the final Difference compares one more pair: with
  // 3, it advances at most twice.
  for (UINTN passed = 0; *First != 0 && *Second != 0 && *First == *Second && passed < Maximum - 1; ++passed) {
    ++First;
    ++Second;
  }
  return Difference(*First, *Second);
}
