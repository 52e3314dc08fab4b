// Zero-terminated 16-bit (UCS-2) and 8-bit strings. Lengths count characters without the
// terminator. No measure reads more than STRING_LENGTH_LIMIT + 1 characters: a longer string
// measures STRING_LENGTH_OVERLONG, so callers reject it by comparing with the limit.
#pragma once
#include "uefi/base_types.h"

inline constexpr UINTN STRING_LENGTH_LIMIT = 1000000;
inline constexpr UINTN STRING_LENGTH_OVERLONG = STRING_LENGTH_LIMIT + 1;

// 0 for a null pointer or an empty string.
UINTN Str16Length(const CHAR16* String);
UINTN Str8Length(const CHAR8* String);

// First's character minus Second's at the first difference (or at First's terminator), both
// unsigned 16-bit: negative when First is a proper prefix of Second, positive the other way.
INTN Str16Compare(const CHAR16* First, const CHAR16* Second);

// As Str16Compare over at most Maximum characters; 0 when Maximum is 0.
INTN Str16CompareN(const CHAR16* First, const CHAR16* Second, UINTN Maximum);
