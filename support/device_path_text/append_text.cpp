#include "support/device_path_text/text_buffer.h"
#include "support/print/print.h"
#include "support/services/pool.h"

CHAR16* EFIAPI AppendText(TextBuffer* Text, const CHAR16* Format, ...) {
  if (Text->OutOfPool) return nullptr;

  VA_LIST args;
  VA_START(args, Format);
  UINTN n = FormatToBuffer(nullptr, 0, FmtCountOnly | FmtWideFormat | FmtWideOutput, Format, args);
  VA_END(args);

  if (2 * (Text->CharCount + n) + 2 > Text->Capacity) {
    UINTN newCapacity = 2 * (Text->CharCount + 2 + 2 * n);
    void* grown = PoolRealloc(Text->CharCount * 2, newCapacity, Text->Chars);
    if (grown == nullptr) {
      Text->OutOfPool = TRUE;
      return nullptr;
    }
    Text->Chars = static_cast<CHAR16*>(grown);
    Text->Capacity = newCapacity;
  }

  VA_START(args, Format);
  UINTN written = FormatToBuffer(Text->Chars + Text->CharCount, (Text->Capacity - 2 * Text->CharCount) / 2,
                                 FmtWideFormat | FmtWideOutput, Format, args);
  VA_END(args);
  // Both passes format the same arguments; a difference would leave a gap in the text.
  if (written != n) {
    Text->OutOfPool = TRUE;
    return nullptr;
  }
  Text->CharCount += n;
  return Text->Chars;
}

void AppendHexBytes(TextBuffer* Text, const UINT8* Bytes, UINTN Count) {
  // A chunk per append keeps long vendor data and generic nodes from growing the text two
  // characters at a time.
  constexpr UINTN kChunk = 32;
  CHAR16 digits[2 * kChunk + 1];
  while (Count != 0) {
    UINTN n = Count < kChunk ? Count : kChunk;
    for (UINTN i = 0; i < n; ++i) FormatUnicode(digits + 2 * i, 3 * sizeof(CHAR16), u"%02x", Bytes[i]);
    digits[2 * n] = 0;
    AppendText(Text, u"%s", digits);
    Bytes += n;
    Count -= n;
  }
}
