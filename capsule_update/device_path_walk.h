// The few device-path steps this driver takes itself: node lengths read at any byte offset,
// the walk to a path's last node, and a path checked within the bytes that hold it.
#pragma once
#include "platform/unaligned.h"
#include "uefi/device_path.h"

// Bytes of a hard-drive media node, the node that names a partition.
inline constexpr UINT16 HARDDRIVE_NODE_LENGTH = 42;

inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return ReadUnaligned16(Node->Length); }

inline const EFI_DEVICE_PATH_PROTOCOL* NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                           DevicePathNodeLength(Node));
}

inline bool IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP;
}

inline bool IsEndOfPathNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// The last node before the end-of-path node; null for a path that is the end node alone, or
// when a node shorter than its header stops the walk.
const EFI_DEVICE_PATH_PROTOCOL* LastDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Path);

// Whether the Size bytes at Path hold a chain of whole nodes that ends with an end-of-path node.
bool DevicePathFitsIn(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN Size);
