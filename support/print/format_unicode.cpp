/*
 * Halves the byte size into a character count, so an odd trailing byte is dropped: 9 bytes give
 * room for 4 characters.
 */
#include "support/print/print.h"

UINTN EFIAPI FormatUnicode(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  VA_LIST args;
  VA_START(args, Format);
  UINTN n = FormatToBuffer(Buffer, BufferSize / sizeof(CHAR16), FmtWideOutput | FmtWideFormat, Format, args);
  VA_END(args);
  return n;
}
