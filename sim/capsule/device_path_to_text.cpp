#include "sim/capsule/device_path_to_text.h"

#include <cstring>
#include <vector>

#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/services/device_path_walk.h"
#include "support/device_path_text/device_path_text.h"
#include "support/services/service_globals.h"

namespace sim {
namespace {

// The support library's service pointers aimed at the active boot for one conversion, then
// given back, so that a test that runs driver code in this process keeps its own.
class SupportServicesScope {
 public:
  explicit SupportServicesScope(EFI_SYSTEM_TABLE* table) : st_(gST), bs_(gBS), rt_(gRT), image_(gImageHandle) {
    gST = table;
    gBS = table->BootServices;
    gRT = table->RuntimeServices;
  }
  ~SupportServicesScope() {
    gST = st_;
    gBS = bs_;
    gRT = rt_;
    gImageHandle = image_;
  }
  SupportServicesScope(const SupportServicesScope&) = delete;
  SupportServicesScope& operator=(const SupportServicesScope&) = delete;

 private:
  EFI_SYSTEM_TABLE* st_;
  EFI_BOOT_SERVICES* bs_;
  EFI_RUNTIME_SERVICES* rt_;
  EFI_HANDLE image_;
};

// The conversion over an exact copy: it reads nothing beyond the path.
CHAR16* Convert(std::vector<UINT8> copy, BOOLEAN displayOnly, BOOLEAN shortcuts) {
  Boot& boot = ActiveBoot();
  if (boot.systemTable == nullptr || boot.systemTable->BootServices == nullptr) return nullptr;
  SupportServicesScope scope(boot.systemTable);
  return FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data()), displayOnly, shortcuts);
}

CHAR16* EFIAPI ConvertDeviceNodeToTextThunk(const EFI_DEVICE_PATH_PROTOCOL* DeviceNode, BOOLEAN DisplayOnly,
                                            BOOLEAN AllowShortcuts) {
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
  return Convert(std::vector<UINT8>(bytes, bytes + size), displayOnly, shortcuts);
}

CHAR16* DevicePathToText::NodeText(const EFI_DEVICE_PATH_PROTOCOL* node, BOOLEAN displayOnly, BOOLEAN shortcuts) {
  if (node == nullptr) return nullptr;
  const auto* bytes = reinterpret_cast<const UINT8*>(node);
  const size_t length = bytes[2] | (bytes[3] << 8);
  if (length < 4) return nullptr;
  std::vector<UINT8> copy(bytes, bytes + length);
  const UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  copy.insert(copy.end(), std::begin(end), std::end(end));
  return Convert(std::move(copy), displayOnly, shortcuts);
}

}  // namespace sim
