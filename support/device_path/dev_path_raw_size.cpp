#include "support/device_path/device_path.h"
#include "support/device_path/node.h"

UINTN DevPathRawSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return 0;
  const EFI_DEVICE_PATH_PROTOCOL* node = Path;
  UINTN total = 0;
  while (!DevPathIsEndOfPath(node)) {
    UINT16 length = DevPathNodeLength(node);
    // A node shorter than its own header is no node: past it the walk would read bytes that
    // belong to nothing (a Length of 0 would not advance at all).
    if (node->Type == 0 || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return total;
    total += length;
    node = DevPathNextNode(node);
  }
  return total + END_DEVICE_PATH_LENGTH;
}
