// Bounded walks over device paths handed to the simulator. A walk ends at the first node of
// type 0x7F subtype 0xFF whatever its Length; a node whose Length is below 4, or a path longer
// than kMaxDevicePathBytes, stops it too, so a broken path never loops or runs off its buffer.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "uefi/device_path.h"

namespace sim {

constexpr size_t kMaxDevicePathBytes = 64 * 1024;

struct DevicePathNodeRef {
  const UINT8* bytes = nullptr;  // the node, header included
  UINT8 type = 0;
  UINT8 subType = 0;
  UINT16 length = 0;
  std::span<const UINT8> Bytes() const { return {bytes, length}; }
};

struct DevicePathWalk {
  std::vector<DevicePathNodeRef> nodes;  // the nodes before the end of the path (instance ends included)
  bool complete = false;                 // reached the 0x7F/0xFF node
  size_t endOffset = 0;                  // offset of the end node (or of where the walk stopped)
};

// Walks the whole path (every instance). `maxBytes` bounds the bytes read when the caller knows
// the buffer's size.
DevicePathWalk WalkDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes = kMaxDevicePathBytes);

// The nodes of the first instance: up to the first end-type node (0x7F, any subtype).
DevicePathWalk WalkFirstInstance(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes = kMaxDevicePathBytes);

// Size in bytes of a complete path including its end node (as its Length says, at least 4);
// 0 when the walk did not reach the end.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes = kMaxDevicePathBytes);

}  // namespace sim
