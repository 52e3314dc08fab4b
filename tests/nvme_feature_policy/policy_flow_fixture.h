// The driver started on a simulated boot, with the board facts it reads (PCD tokens, the Setup
// variable, root-port function registers) and NVMe controllers to install, for tests of the
// whole decision flow.
#pragma once
#include <memory>
#include <vector>

#include "tests/nvme_feature_policy/fake_nvme_controller.h"
#include "tests/nvme_feature_policy/policy_fixture.h"
#include "uefi/guids.h"
#include "uefi/runtime_services.h"

extern "C" EFI_STATUS EFIAPI NvmeFeaturePolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace nvme_test {

inline constexpr UINTN kSetupSize = 2996;
inline constexpr UINTN kSetupModeByte = 57;
inline constexpr UINTN kSetupFeatureByte = 2439;

constexpr UINT32 MakePad(UINT32 chip, UINT32 group, UINT32 number) { return chip << 24 | group << 16 | number; }

// Series-1 pads of the board: configuration words at 0x6E:0x630 and 0x6D:0x6A0.
inline constexpr UINT32 kPadFeatureOff = MakePad(8, 0, 3);
inline constexpr UINT32 kPadFeatureOn = MakePad(8, 4, 10);
inline constexpr SidebandEvent PadWrite(UINT32 pad, UINT32 level) {
  return pad == kPadFeatureOff ? SidebandEvent{SidebandEvent::Kind::WindowWrite, 0x6E, 0x630, 0x44000700 | level}
                               : SidebandEvent{SidebandEvent::Kind::WindowWrite, 0x6D, 0x6A0, 0x44000700 | level};
}

class PolicyFlowTest : public PolicyTest {
 protected:
  PolicyFlowTest() { Board(); }

  // A new boot of this machine, with the board facts of Board(); controllers made before are
  // dropped (they belong to the old boot).
  void Restart(const PolicyMachine& machine) {
    drives_.clear();
    Start(machine);
    Board();
  }
  void RestartSeries(UINT16 pchDeviceId) {
    PolicyMachine machine;
    machine.pchDeviceId = pchDeviceId;
    Restart(machine);
  }

  EFI_STATUS StartDriver() { return NvmeFeaturePolicyEntry(Boot().ImageHandle(), Boot().SystemTable()); }

  // Setup of `size` bytes with the two bytes the driver reads (when the size holds them).
  void SetSetup(UINT8 feature, UINT8 mode, size_t size = kSetupSize) {
    std::vector<UINT8> setup(size, 0x5A);
    if (size > kSetupModeByte) setup[kSetupModeByte] = mode;
    if (size > kSetupFeatureByte) setup[kSetupFeatureByte] = feature;
    ASSERT_EQ(Boot().Variables().SetVariable(
                  u"Setup", &SetupVariableGuid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  setup.size(), setup.data()),
              EFI_SUCCESS);
  }
  void SetTokens(UINT8 firstRootPort, UINT8 secondRootPort, UINT32 padOff = kPadFeatureOff,
                 UINT32 padOn = kPadFeatureOn) {
    Boot().Pcds().Set8(442, firstRootPort);
    Boot().Pcds().Set8(457, secondRootPort);
    Boot().Pcds().Set32(428, padOff);
    Boot().Pcds().Set32(422, padOn);
  }

  // A controller at bus 1, dev:fn, whose device path runs through the bridge at
  // parentDevice:parentFunction; not installed yet.
  FakeNvmeController& MakeDrive(UINT8 parentDevice, UINT8 parentFunction, UINT8 device = 0, UINT8 function = 0) {
    FakeNvmeController::Location location;
    location.device = device;
    location.function = function;
    drives_.push_back(std::make_unique<FakeNvmeController>(
        Boot().Clock(), location,
        DevicePathBytes().PciRoot().Pci(parentDevice, parentFunction).Pci(device, function).End()));
    return *drives_.back();
  }
  FakeNvmeController& InstallDrive(UINT8 parentDevice, UINT8 parentFunction, UINT8 function = 0) {
    FakeNvmeController& drive = MakeDrive(parentDevice, parentFunction, 0, function);
    EXPECT_EQ(drive.Install(Boot().Protocols()), EFI_SUCCESS);
    return drive;
  }

 private:
  // Series 1; token 442 designates root port 9 (index 8: device 29, the function from port
  // 0x82, here 0); feature on, mode set; both pads' configuration words 0x44000700.
  void Board() {
    SetTokens(9, 0);
    SetSetup(1, 1);
    Sideband().SetRegister(0x6E, 0x630, 0x44000700);
    Sideband().SetRegister(0x6D, 0x6A0, 0x44000700);
  }

  std::vector<std::unique_ptr<FakeNvmeController>> drives_;
};

}  // namespace nvme_test
