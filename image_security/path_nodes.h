// Stepping through device paths that come from outside the driver (a boot option's path is
// written by the operating system). A node whose Length cannot hold its own header ends the
// path: stepping over it would stall the walk or leave the path's bytes.
#pragma once
#include "support/device_path/node.h"
#include "uefi/device_path.h"

inline bool NodeEndsWalk(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevPathIsEndOfPath(Node) || DevPathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

// Type 0x7F of either subtype, or a node that ends the walk.
inline bool NodeEndsInstance(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE || NodeEndsWalk(Node);
}

inline bool NodeIs(const EFI_DEVICE_PATH_PROTOCOL* Node, UINT8 Type, UINT8 SubType) {
  return Node->Type == Type && Node->SubType == SubType;
}

// The node behind Node, or null when Node ends the walk.
inline const EFI_DEVICE_PATH_PROTOCOL* NodeAfter(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return NodeEndsWalk(Node) ? nullptr : DevPathNextNode(Node);
}

// Node is the end-of-path node itself (7F FF, whatever its Length).
inline bool NodeIsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node != nullptr && DevPathIsEndOfPath(Node);
}
