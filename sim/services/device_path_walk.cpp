/*
 * Steps through the packed nodes of a device path by byte offset and collects references into the
 * caller's buffer, which must outlive them. Both public walks share one loop and differ only in
 * which node ends it.
 */
#include "sim/services/device_path_walk.h"

#include "platform/unaligned.h"

namespace sim {
namespace {

// Walks nodes until `isEnd` says a node ends the walk.
template <typename IsEnd>
DevicePathWalk Walk(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes, IsEnd isEnd) {
  DevicePathWalk walk;
  if (path == nullptr) return walk;
  const auto* base = reinterpret_cast<const UINT8*>(path);
  size_t offset = 0;
  while (offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= maxBytes) {
    const UINT8* node = base + offset;
    DevicePathNodeRef ref{node, node[0], node[1], ReadUnaligned16(node + 2)};
    if (isEnd(ref)) {
      walk.complete = true;
      walk.endOffset = offset;
      return walk;
    }
    // The end test comes first, so an end node's length is never judged. For others, a length
    // under 4 might not advance the walk, and one past the limit would leave the buffer: at offset
    // 10 of 20, length 12 stops it.
    if (ref.length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || ref.length > maxBytes - offset) break;
    walk.nodes.push_back(ref);
    offset += ref.length;
  }
  walk.endOffset = offset;
  return walk;
}

}  // namespace

DevicePathWalk WalkDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes) {
  return Walk(path, maxBytes, [](const DevicePathNodeRef& n) {
    return n.type == END_DEVICE_PATH_TYPE && n.subType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  });
}

DevicePathWalk WalkFirstInstance(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes) {
  return Walk(path, maxBytes, [](const DevicePathNodeRef& n) { return n.type == END_DEVICE_PATH_TYPE; });
}

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes) {
  DevicePathWalk walk = WalkDevicePath(path, maxBytes);
  if (!walk.complete) return 0;
  return walk.endOffset + sizeof(EFI_DEVICE_PATH_PROTOCOL);
}

}  // namespace sim
