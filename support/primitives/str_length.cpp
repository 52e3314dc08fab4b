/*
 * Measures strings with a bounded scan for the terminator.
 */
#include "support/primitives/string.h"

UINTN Str16Length(const CHAR16* String) {
  if (String == nullptr || String[0] == 0) return 0;
  for (UINTN i = 1; i <= STRING_LENGTH_LIMIT; ++i) {
    if (String[i] == 0) return i;
  }
  return STRING_LENGTH_OVERLONG;
}

UINTN Str8Length(const CHAR8* String) {
  if (String == nullptr) return 0;
  for (UINTN n = 0;; ++n) {
    // Testing for the terminator first lets a string of exactly the limit keep its true length.
    if (String[n] == 0) return n;
    if (n == STRING_LENGTH_LIMIT) return STRING_LENGTH_OVERLONG;
  }
}
