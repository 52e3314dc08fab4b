/*
 * Hands BufferSize on undivided, because FormatToBuffer counts in characters whatever width Flags
 * select.
 */
#include "support/print/print.h"

UINTN EFIAPI FormatWithFlags(void* Buffer, UINTN BufferSize, UINTN Flags, const void* Format, ...) {
  VA_LIST args;
  VA_START(args, Format);
  UINTN n = FormatToBuffer(Buffer, BufferSize, Flags, Format, args);
  VA_END(args);
  return n;
}
