// Images from outside the firmware that LoadImage finds by device path (an option ROM, a driver
// on a disk, a boot loader, a network boot image): the path, the file LoadImage finds there, and
// the phase at whose end the boot manager loads and starts it, if it does so on its own.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/boot_phase.h"
#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"

namespace sim {

struct ExternalImageSpec {
  std::vector<UINT8> path;  // a device path, its end node included
  std::vector<UINT8> image;
  std::string displayName;  // names the image in logs
  // ConnectDevices: with the devices, before the end of DXE (the security policy holds such an
  // image back); EndOfDxe: in the window between the end of DXE and the SMM lock. None: only
  // when something loads its path (a boot loader that a boot option names).
  std::optional<BootPhase> phase = BootPhase::ConnectDevices;
  bool bootOption = false;  // the BootPolicy it is loaded with
  bool operator==(const ExternalImageSpec&) const = default;
};

}  // namespace sim
