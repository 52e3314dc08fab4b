// Walks over device paths: to the last node, and within the bytes that hold a path.
#include "capsule_update/device_path_walk.h"

const EFI_DEVICE_PATH_PROTOCOL* LastDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !IsEndOfPathNode(node); node = NextDevicePathNode(node)) {
    // A node shorter than its header would stall the walk.
    if (DevicePathNodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    last = node;
  }
  return last;
}

bool DevicePathFitsIn(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Size) {
  const auto* bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN offset = 0;
  while (Size - offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    const UINT16 length = DevicePathNodeLength(node);
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > Size - offset) return false;
    if (IsEndOfPathNode(node)) return true;
    offset += length;
  }
  return false;
}
