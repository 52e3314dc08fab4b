/*
 * Runs the support library's path check and text conversion on bytes that DevicePathProblem has
 * already accepted. The check works on a copy of the bytes, and the conversion uses the pool of
 * the boot held in boot_.
 */
#include "tools/dxesim/devpath_text.h"

#include <vector>

#include "sim/outside/device_path_text.h"
#include "support/device_path/device_path.h"

namespace dxesim {

FirmwareDevicePathText::FirmwareDevicePathText() = default;

FirmwareDevicePathText::~FirmwareDevicePathText() = default;

bool FirmwareDevicePathText::IsValid(std::span<const uint8_t> path) {
  std::vector<uint8_t> copy(path.begin(), path.end());
  return DevPathIsValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data())) != FALSE;
}

std::optional<std::u16string> FirmwareDevicePathText::Text(std::span<const uint8_t> path, bool displayOnly,
                                                            bool shortcuts) {
  CHAR16* text =
      sim::FormatDevicePathOver(boot_.SystemTable(), path, displayOnly ? TRUE : FALSE, shortcuts ? TRUE : FALSE);
  if (text == nullptr) return std::nullopt;
  // Copies up to the terminating NUL, so the pool buffer can be freed before returning.
  std::u16string out(text);
  boot_.SystemTable()->BootServices->FreePool(text);
  return out;
}

}  // namespace dxesim
