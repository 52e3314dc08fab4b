/*
 * Checks that a device path can be walked node by node to its end node, and measures it.
 * DevPathSize runs the whole check first, so its own walk can step by each Length without testing
 * it again.
 */
#include "support/device_path/device_path.h"
#include "support/device_path/node.h"

namespace {
// The largest running total that still leaves room for the 4-byte end node.
constexpr UINTN kMaxTotalBeforeEnd = ~UINTN{0} - 4;

// Needs a Length of at least 2. A file-path node of exactly 4 bytes has no data, so its own Length
// bytes, 04 00, are tested and it is refused.
bool FilePathEndsInNul(const EFI_DEVICE_PATH_PROTOCOL* Node, UINT16 Length) {
  const UINT8* bytes = reinterpret_cast<const UINT8*>(Node);
  return bytes[Length - 2] == 0 && bytes[Length - 1] == 0;
}
}  // namespace

BOOLEAN DevPathIsValid(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL* node = Path;
  UINTN total = 0;
  while (!DevPathIsEndOfPath(node)) {
    UINT16 length = DevPathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
    // Subtracting on the constant's side avoids the wrap that total + length could suffer.
    if (total > kMaxTotalBeforeEnd - length) return FALSE;
    total += length;
    if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP && !FilePathEndsInNul(node, length)) {
      return FALSE;
    }
    node = DevPathNextNode(node);
  }
  return DevPathNodeLength(node) == END_DEVICE_PATH_LENGTH;
}

UINTN DevPathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (!DevPathIsValid(Path)) return 0;
  const EFI_DEVICE_PATH_PROTOCOL* node = Path;
  while (!DevPathIsEndOfPath(node)) node = DevPathNextNode(node);
  return static_cast<UINTN>(reinterpret_cast<const UINT8*>(node) - reinterpret_cast<const UINT8*>(Path)) +
         END_DEVICE_PATH_LENGTH;
}
