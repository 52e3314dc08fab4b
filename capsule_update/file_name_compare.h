// Comparing capsule file names: case-insensitive over a simple upper-case folding, the base name
// before the extension, a shorter text padded with blanks.
#pragma once
#include "uefi/base_types.h"

// Negative, 0 or positive. The extension is what follows the last dot at position 1 or beyond;
// bases compare first, then extensions, and a name without an extension comes before the same
// base with one (never equal to it).
INTN CompareFileNames(const CHAR16* First, const CHAR16* Second);

// The difference of the first pair of folded characters that differ (First's minus Second's),
// or 0. The shorter text counts as padded with blanks to the longer one's length; nothing is
// allocated for it.
INTN CompareNoCase(const CHAR16* First, UINTN FirstLength, const CHAR16* Second, UINTN SecondLength);

// a-z and 0xE0-0xFE (except 0xF7) to upper case; every other character unchanged.
CHAR16 FoldToUpper(CHAR16 Character);
