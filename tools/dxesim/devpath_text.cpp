#include "tools/dxesim/devpath_text.h"

#include <vector>

#include "support/device_path/device_path.h"
#include "support/device_path_text/device_path_text.h"
#include "support/services/service_globals.h"

namespace dxesim {

FirmwareDevicePathText::FirmwareDevicePathText() { SupportLibInit(nullptr, boot_.SystemTable()); }

FirmwareDevicePathText::~FirmwareDevicePathText() { SupportLibInit(nullptr, nullptr); }

bool FirmwareDevicePathText::IsValid(std::span<const uint8_t> path) {
  std::vector<uint8_t> copy(path.begin(), path.end());
  return DevPathIsValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data())) != FALSE;
}

std::optional<std::u16string> FirmwareDevicePathText::Text(std::span<const uint8_t> path, bool displayOnly,
                                                            bool shortcuts) {
  // An exactly sized copy: the firmware code reads nothing beyond the path.
  std::vector<uint8_t> copy(path.begin(), path.end());
  const auto* devicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data());
  CHAR16* text = FormatDevicePath(devicePath, displayOnly ? TRUE : FALSE, shortcuts ? TRUE : FALSE);
  if (text == nullptr) return std::nullopt;
  std::u16string out(text);
  boot_.SystemTable()->BootServices->FreePool(text);
  return out;
}

}  // namespace dxesim
