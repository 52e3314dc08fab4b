// The machine's hardware alone, for the models' tests: built from a description with its own
// clock and log, its table installed as the loader would install it for an image, so that
// HwIoRead8, HwMmioRead16 and the rest reach it as firmware code does.
#pragma once
#include <memory>

#include "platform/hw.h"
#include "platform/hw_ops.h"
#include "sim/core/boot_log.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/hardware_spec.h"

namespace sim::test {

// The sideband bridge's function at 0:31.1, listed with a vendor ID so that it answers.
inline void AddSidebandBridgeFunction(HardwareSpec& spec, UINT16 vendorId = 0x8086) {
  spec.pciFunctions.push_back({.device = 31, .function = 1, .vendorId = vendorId, .deviceId = 0x4381});
}

class HardwareMachine {
 public:
  explicit HardwareMachine(const HardwareSpec& spec = {})
      : hardware_(std::make_unique<MachineHardware>(spec, clock_, &log_)) {
    previous_ = PlatformHwOpsSlot;
    PlatformHwOpsSlot = hardware_->Ops();
  }
  ~HardwareMachine() { PlatformHwOpsSlot = previous_; }
  HardwareMachine(const HardwareMachine&) = delete;
  HardwareMachine& operator=(const HardwareMachine&) = delete;

  MachineHardware& Hardware() { return *hardware_; }
  VirtualClock& Clock() { return clock_; }
  BootLog& Log() { return log_; }

 private:
  VirtualClock clock_;
  BootLog log_;
  std::unique_ptr<MachineHardware> hardware_;
  const PLATFORM_HW_OPS* previous_ = nullptr;
};

}  // namespace sim::test
