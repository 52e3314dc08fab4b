#include "support/device_path/node.h"
#include "support/device_path_text/device_path_text.h"
#include "support/device_path_text/node_formatters.h"
#include "support/primitives/memory.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"

CHAR16* FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Path == nullptr) return nullptr;

  TextBuffer text;
  text.Chars = nullptr;
  text.CharCount = 0;
  text.Capacity = 0;
  text.OutOfPool = FALSE;

  for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !DevPathIsEndOfPath(node); node = DevPathNextNode(node)) {
    UINTN length = DevPathNodeLength(node);
    // A node shorter than its header would never advance the walk.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;

    if (text.CharCount != 0 && !DevPathIsEndOfInstance(node) && text.Chars[text.CharCount - 1] != u',') {
      AppendText(&text, u"/");
    }

    // The formatter works on a copy that ends in zero bytes, so that no string field can run
    // past it.
    UINT8* copy = static_cast<UINT8*>(PoolAlloc(length + kNodeCopyPadding));
    if (copy == nullptr) {
      text.OutOfPool = TRUE;
      break;
    }
    MemCopy(copy, node, length);
    MemZero(copy + length, kNodeCopyPadding);
    const auto* copied = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy);
    LookupNodeFormatter(copied)(&text, copied, DisplayOnly, AllowShortcuts);
    gBS->FreePool(copy);
    if (text.OutOfPool) break;
  }

  if (text.OutOfPool) {
    if (text.Chars != nullptr) gBS->FreePool(text.Chars);
    return nullptr;
  }
  if (text.Chars == nullptr) text.Chars = static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
  return text.Chars;
}
