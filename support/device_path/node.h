// Reading the header of one device-path node. Nodes are packed at any byte offset, so the
// 16-bit Length is read byte-wise.
#pragma once
#include "platform/unaligned.h"
#include "uefi/device_path.h"

inline UINT8 DevPathNodeType(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->Type; }
inline UINT8 DevPathNodeSubType(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->SubType; }
inline UINT16 DevPathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return ReadUnaligned16(Node->Length); }

// The node that starts Length bytes after this one; meaningful only for Length >= 4.
inline const EFI_DEVICE_PATH_PROTOCOL* DevPathNextNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) +
                                                           DevPathNodeLength(Node));
}

// Type 0x7F, SubType 0xFF: the end of the whole path, whatever its Length.
inline bool DevPathIsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// Type 0x7F, SubType 0x01: the end of one instance of a multi-instance path.
inline bool DevPathIsEndOfInstance(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

// Pointer to the data that follows the 4-byte header.
inline const UINT8* DevPathNodeData(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const UINT8*>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}
