/*
 * Turns a binary device path, or one node of it, into text for callers in the active boot. The
 * protocol's two thunks run the static functions inside GuardService; those check the pointer,
 * work out how many bytes to read and hand them to one shared conversion. A single node is first
 * copied and given an end node, so the converter is handed a complete path either way.
 */
#include "sim/capsule/device_path_to_text.h"

#include <span>
#include <vector>

#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/outside/device_path_text.h"
#include "sim/services/device_path_walk.h"

namespace sim {
namespace {

// The conversion over the active boot's pool, whose text the caller frees there.
CHAR16* Convert(std::span<const UINT8> path, BOOLEAN displayOnly, BOOLEAN shortcuts) {
  return FormatDevicePathOver(ActiveBoot().systemTable, path, displayOnly, shortcuts);
}

CHAR16* EFIAPI ConvertDeviceNodeToTextThunk(const EFI_DEVICE_PATH_PROTOCOL* DeviceNode, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts) {
  // The function returns no status, so the text leaves the lambda by reference and the guard's
  // status is dropped; null is the failure sign.
  CHAR16* text = nullptr;
  (void)GuardService("DevicePathToText.ConvertDeviceNodeToText", [&] {
    text = DevicePathToText::NodeText(DeviceNode, DisplayOnly, AllowShortcuts);
    return EFI_SUCCESS;
  });
  return text;
}

CHAR16* EFIAPI ConvertDevicePathToTextThunk(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts) {
  CHAR16* text = nullptr;
  (void)GuardService("DevicePathToText.ConvertDevicePathToText", [&] {
    text = DevicePathToText::PathText(DevicePath, DisplayOnly, AllowShortcuts);
    return EFI_SUCCESS;
  });
  return text;
}

}  // namespace

DevicePathToText::DevicePathToText() {
  protocol_.ConvertDeviceNodeToText = ConvertDeviceNodeToTextThunk;
  protocol_.ConvertDevicePathToText = ConvertDevicePathToTextThunk;
}

CHAR16* DevicePathToText::PathText(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN displayOnly, BOOLEAN shortcuts) {
  if (path == nullptr) return nullptr;
  const size_t size = DevicePathSize(path);
  if (size == 0) return nullptr;  // no end node within the bound, or a node too short
  const auto* bytes = reinterpret_cast<const UINT8*>(path);
  return Convert(std::span(bytes, size), displayOnly, shortcuts);
}

CHAR16* DevicePathToText::NodeText(const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN displayOnly, BOOLEAN shortcuts) {
  if (node == nullptr) return nullptr;
  const auto* bytes = reinterpret_cast<const UINT8*>(node);
  // The length is little-endian and counts the 4-byte header: bytes 2A 00 give 42.
  const size_t length = bytes[2] | (bytes[3] << 8);
  if (length < 4) return nullptr;
  std::vector<UINT8> copy(bytes, bytes + length);
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  // The copy keeps the caller's memory unchanged; a 42-byte node becomes a 46-byte path.
  copy.insert(copy.end(), std::begin(end), std::end(end));
  return Convert(copy, displayOnly, shortcuts);
}

}  // namespace sim
