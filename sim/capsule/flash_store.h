// Where a firmware management device's flash is kept from boot to boot: the run's device state
// (sim/devices/device_state_directory.h), or nothing for a boot that keeps it in memory only.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

struct FlashContent {
  UINT32 version = 0;
  std::vector<UINT8> image;
  bool operator==(const FlashContent&) const = default;
};

class FlashStore {
 public:
  virtual ~FlashStore() = default;
  // What the store holds for the device; nothing when it holds nothing yet. Throws
  // std::runtime_error for stored content that cannot be read.
  virtual std::optional<FlashContent> LoadFlash(std::string_view device) const = 0;
  // Keeps the content before it returns, whole or not at all; throws std::runtime_error when
  // it cannot.
  virtual void SaveFlash(std::string_view device, const FlashContent& content) = 0;
};

}  // namespace sim
