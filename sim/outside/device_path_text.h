// The text form of device paths on the simulator's side: the same text the drivers' own
// conversion prints with display-only off and shortcuts on (PciRoot(0x0)/Pci(0x1F,0x2)/...), so
// that a machine description names images and disks as `dxesim devpath` shows them. The drivers'
// conversion cannot serve here: its image-wide state belongs to the driver that carries it.
// Text comes out in UTF-8. A node too short for the fields its text shows reads the missing
// bytes as zeros.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "uefi/device_path.h"

namespace sim {

// The text of the path up to its end-of-path node; nothing when the path has no end node within
// the span or a node's Length is below 4 or runs past the span.
std::optional<std::string> DevicePathText(std::span<const UINT8> path);
// The same for a path of unknown size, read at most kMaxDevicePathBytes far.
std::optional<std::string> DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* path);

}  // namespace sim
