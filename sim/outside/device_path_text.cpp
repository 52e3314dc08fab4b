#include "sim/outside/device_path_text.h"

#include <vector>

#include "sim/core/pool_only_boot.h"
#include "sim/runtime/utf16.h"
#include "sim/services/device_path_walk.h"
#include "support/device_path_text/device_path_text.h"
#include "support/services/service_globals.h"

namespace sim {
namespace {

// The support library's service pointers aimed at one system table for one conversion, then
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

}  // namespace

CHAR16* FormatDevicePathOver(EFI_SYSTEM_TABLE* table, std::span<const UINT8> path, BOOLEAN displayOnly,
                             BOOLEAN shortcuts) {
  if (table == nullptr || table->BootServices == nullptr || path.empty()) return nullptr;
  const std::vector<UINT8> copy(path.begin(), path.end());
  SupportServicesScope scope(table);
  return FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(copy.data()), displayOnly, shortcuts);
}

std::optional<std::string> DevicePathText(std::span<const UINT8> path) {
  if (path.empty()) return std::nullopt;
  const DevicePathWalk walk =
      WalkDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size());
  if (!walk.complete) return std::nullopt;
  // The path up to and including its 4-byte end node; the walk has checked that it lies within
  // the span.
  const std::span<const UINT8> exact = path.first(walk.endOffset + 4);
  PoolOnlyBoot boot;
  CHAR16* text = FormatDevicePathOver(boot.SystemTable(), exact, FALSE, TRUE);
  if (text == nullptr) return std::nullopt;
  std::string out = Utf16ToDisplay(std::u16string(reinterpret_cast<const char16_t*>(text)));
  boot.SystemTable()->BootServices->FreePool(text);
  return out;
}

std::optional<std::string> DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return std::nullopt;
  const size_t size = DevicePathSize(path);
  if (size == 0) return std::nullopt;
  return DevicePathText(std::span(reinterpret_cast<const UINT8*>(path), size));
}

}  // namespace sim
