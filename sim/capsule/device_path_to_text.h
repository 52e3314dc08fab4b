// EFI_DEVICE_PATH_TO_TEXT_PROTOCOL: the firmware's own text of a device path or node, made by
// the same support-library conversion that `dxesim devpath` runs (without the command's
// escaping of control characters), in the boot's pool memory, which the caller frees. The
// conversion runs with the support library's service pointers set to the boot's tables for the
// call and restored afterwards, so that its allocations are the caller's.
#pragma once
#include "uefi/protocols/device_path_to_text.h"

namespace sim {

class DevicePathToText {
 public:
  DevicePathToText();
  DevicePathToText(const DevicePathToText&) = delete;
  DevicePathToText& operator=(const DevicePathToText&) = delete;

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* Protocol() { return &protocol_; }

  // Null for a null or malformed path, or when the pool has no room.
  static CHAR16* PathText(const EFI_DEVICE_PATH_PROTOCOL* path, BOOLEAN displayOnly, BOOLEAN shortcuts);
  static CHAR16* NodeText(const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN displayOnly, BOOLEAN shortcuts);

 private:
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL protocol_{};
};

}  // namespace sim
