// Device-path text from the firmware's own conversion: the support library (host build) runs
// over a minimal simulated boot that gives it pool memory.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sim/core/pool_only_boot.h"

namespace dxesim {

class FirmwareDevicePathText {
 public:
  FirmwareDevicePathText();
  ~FirmwareDevicePathText();
  FirmwareDevicePathText(const FirmwareDevicePathText&) = delete;
  FirmwareDevicePathText& operator=(const FirmwareDevicePathText&) = delete;

  // The firmware's own verdict on a path that DevicePathProblem accepted.
  bool IsValid(std::span<const uint8_t> path);

  // The text of a valid path, or nothing when the firmware ran out of pool.
  std::optional<std::u16string> Text(std::span<const uint8_t> path, bool displayOnly, bool shortcuts);

 private:
  sim::PoolOnlyBoot boot_;
};

}  // namespace dxesim
