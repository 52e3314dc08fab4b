/*
 * Formats an 8-bit format into 16-bit text, converting BufferSize from bytes to characters.
 */
#include "support/print/print.h"

UINTN EFIAPI FormatAsciiToUnicode(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  VA_LIST args;
  VA_START(args, Format);
  UINTN n = FormatToBuffer(Buffer, BufferSize / sizeof(CHAR16), FmtWideOutput, Format, args);
  VA_END(args);
  return n;
}
