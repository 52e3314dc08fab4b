/*
 * Builds firmware volume device paths as plain byte vectors, one packed node after another, and
 * reads the two GUIDs back out of such a path. Both builders share the node writers, and the
 * parser tests for the same type, subtype and length that the writers produce.
 */
#include "sim/image/firmware_file_path.h"

#include <cstring>

#include "sim/services/device_path_walk.h"

namespace sim {
namespace {

constexpr UINT16 kGuidNodeLength = 4 + sizeof(EFI_GUID);

void AppendGuidNode(std::vector<UINT8>& path, UINT8 subType, const EFI_GUID& guid) {
  // The node length is a little-endian pair of bytes: 4 + 16 = 20 fits the low one, so the high
  // one is 0.
  const UINT8 header[4] = {MEDIA_DEVICE_PATH, subType, kGuidNodeLength, 0};
  path.insert(path.end(), header, header + 4);
  const auto* g = reinterpret_cast<const UINT8*>(&guid);
  path.insert(path.end(), g, g + sizeof guid);
}

void AppendEnd(std::vector<UINT8>& path) {
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
  path.insert(path.end(), end, end + 4);
}

bool IsGuidNode(const DevicePathNodeRef& node, UINT8 subType) {
  return node.type == MEDIA_DEVICE_PATH && node.subType == subType && node.length == kGuidNodeLength;
}

EFI_GUID GuidOf(const DevicePathNodeRef& node) {
  EFI_GUID guid;
  // Copied rather than cast, since a node inside a packed path need not be aligned for an
  // EFI_GUID.
  std::memcpy(&guid, node.bytes + 4, sizeof guid);
  return guid;
}

}  // namespace

std::vector<UINT8> FirmwareVolumePath(const EFI_GUID& volume) {
  std::vector<UINT8> path;
  AppendGuidNode(path, MEDIA_PIWG_FW_VOL_DP, volume);
  AppendEnd(path);
  return path;
}

std::vector<UINT8> FirmwareFilePath(const EFI_GUID& volume, const EFI_GUID& file) {
  std::vector<UINT8> path;
  AppendGuidNode(path, MEDIA_PIWG_FW_VOL_DP, volume);
  AppendGuidNode(path, MEDIA_PIWG_FW_FILE_DP, file);
  AppendEnd(path);
  return path;
}

std::optional<FirmwareFileName> ParseFirmwareFilePath(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size) {
  if (path == nullptr) return std::nullopt;
  const DevicePathWalk walk = WalkDevicePath(path, size);
  const auto& nodes = walk.nodes;
  // The node list leaves out the end node, so its last two entries are the candidate volume and
  // file; a shorter list cannot hold both.
  if (!walk.complete || nodes.size() < 2) return std::nullopt;
  const auto& volume = nodes[nodes.size() - 2];
  const auto& file = nodes.back();
  if (!IsGuidNode(volume, MEDIA_PIWG_FW_VOL_DP) || !IsGuidNode(file, MEDIA_PIWG_FW_FILE_DP)) return std::nullopt;
  return FirmwareFileName{GuidOf(volume), GuidOf(file)};
}

}  // namespace sim
