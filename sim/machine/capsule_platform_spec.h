// The parts of the platform around firmware updates that a machine has: its firmware management
// devices (each an EFI_FIRMWARE_MANAGEMENT_PROTOCOL instance over a flash store of its own), the
// capsule handlers installed under a capsule's GUID, the progress display, the device-path text
// service and the flash-update agent.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"
#include "uefi/status.h"

namespace sim {

// A firmware management device. Its flash and version are kept across resets and runs (the
// run's state); the description gives what they hold when the state has nothing for it yet.
struct FmpDeviceSpec {
  std::string name;  // unique among the devices; names the device in the log and its flash in the state
  EFI_GUID imageTypeId{};
  UINT64 hardwareInstance = 0;
  UINT32 descriptorVersion = 3;  // 1 to 4: the descriptor's layout (HardwareInstance from 3 on)
  UINT8 imageIndex = 1;          // the one image index SetImage accepts
  UINT32 version = 0;            // the version of `image`
  std::vector<UINT8> image;      // the flash's content
  UINT32 progressSteps = 4;      // progress callbacks of one SetImage, 1 to 100
  // SetImage fails with this status (and this abort reason, when not empty) instead of writing.
  std::optional<EFI_STATUS> failStatus;
  std::string abortReason;
  // The power goes while SetImage writes its powerLossStep-th part (1-based), in the run's boot
  // powerLossBoot only: that boot ends with a cold reset and the flash keeps its old image.
  std::optional<UINT32> powerLossStep;
  int powerLossBoot = 0;
  bool operator==(const FmpDeviceSpec&) const = default;
};

// A handler for capsules of one kind (CapsuleHandlerInterface under the capsule's GUID): it
// records each capsule it is given and answers with `status`.
struct CapsuleHandlerSpec {
  EFI_GUID capsuleGuid{};
  EFI_STATUS status = EFI_SUCCESS;
  bool operator==(const CapsuleHandlerSpec&) const = default;
};

struct CapsulePlatformSpec {
  std::vector<FmpDeviceSpec> fmpDevices;
  std::vector<CapsuleHandlerSpec> handlers;
  bool progressDisplay = false;   // ProgressDisplayProtocol installed
  bool devicePathToText = false;  // EFI_DEVICE_PATH_TO_TEXT_PROTOCOL installed
  // At the start of each boot the agent takes a FlashUpdateImageName record left by the boot
  // before: it logs the partition and the file it names and deletes the variable.
  bool flashUpdateAgent = false;
  bool operator==(const CapsulePlatformSpec&) const = default;
};

}  // namespace sim
