// The growing 16-bit text that the node formatters append to.
#pragma once
#include "uefi/base_types.h"

struct TextBuffer {
  CHAR16* Chars;      // zero-terminated pool string; null until the first text is added
  UINTN CharCount;    // characters in use, the terminator excluded
  UINTN Capacity;     // bytes allocated
  BOOLEAN OutOfPool;  // an allocation failed: the text is incomplete and appends do nothing
};

// Appends the formatted text (16-bit format) and returns Chars; null once OutOfPool is set.
CHAR16* EFIAPI AppendText(TextBuffer* Text, const CHAR16* Format, ...);

// Appends each of Count bytes as two hex digits.
void AppendHexBytes(TextBuffer* Text, const UINT8* Bytes, UINTN Count);
