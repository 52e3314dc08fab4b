// A simulated boot for the driver's unit tests: the PCH of a chosen series, the sideband bridge
// at 0:31.1, a sideband register model over the window and the bridge's message registers and
// an embedded controller on its ports, with the support library initialised as the driver's
// entry point would leave it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/nvme_feature_policy/ec_model.h"
#include "tests/nvme_feature_policy/sideband_model.h"
#include "tests/support/support_fixture.h"

namespace nvme_test {

// PCH device IDs of each series (bus 0, device 31, function 0).
inline constexpr UINT16 kSeries1DeviceId = 0x4388;
inline constexpr UINT16 kSeries2DeviceId = 0xA088;
inline constexpr UINT16 kUnknownSeriesDeviceId = 0x1234;

struct PolicyMachine {
  UINT16 pchDeviceId = kSeries1DeviceId;
  bool sidebandBridge = true;  // the bridge function listed (its vendor ID readable)
  sim::PcdSpec pcds;
  std::vector<sim::HobSpec> hobs;
};

class PolicyTest : public ::testing::Test {
 protected:
  PolicyTest() { Start({}); }

  // Replaces the boot with one of this machine.
  void Start(const PolicyMachine& machine) {
    ec_.reset();
    sideband_.reset();
    boot_.reset();
    support_test::SupportBootSpec spec;
    spec.hardware.pchDeviceId = machine.pchDeviceId;
    if (machine.sidebandBridge) AddSidebandBridge(spec.hardware);
    spec.pcds = machine.pcds;
    spec.hobs = machine.hobs;
    boot_ = std::make_unique<support_test::SupportBoot>(spec);
    sideband_ = std::make_unique<SidebandModel>(boot_->Hardware());
    ec_ = std::make_unique<EcModel>(boot_->Hardware());
  }
  void StartSeries(UINT16 pchDeviceId) {
    PolicyMachine machine;
    machine.pchDeviceId = pchDeviceId;
    Start(machine);
  }

  support_test::SupportBoot& Boot() { return *boot_; }
  sim::MachineHardware& Hardware() { return boot_->Hardware(); }
  SidebandModel& Sideband() { return *sideband_; }
  EcModel& Ec() { return *ec_; }

 private:
  std::unique_ptr<support_test::SupportBoot> boot_;
  std::unique_ptr<SidebandModel> sideband_;
  std::unique_ptr<EcModel> ec_;
};

}  // namespace nvme_test
