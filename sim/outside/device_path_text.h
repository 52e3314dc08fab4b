// The text form of device paths on the simulator's side: the drivers' own conversion (the
// support library's FormatDevicePath) with display-only off and shortcuts on
// (PciRoot(0x0)/Pci(0x1F,0x2)/...), so that a machine description names images and disks as
// `dxesim devpath` shows them. The conversion runs over a pool-only boot of its own, so it charges
// nothing to the boot being simulated, and with the support library's service pointers saved and
// given back around the call, so driver code linked into the same process keeps its own.
// Text comes out in UTF-8. A node too short for the fields its text shows prints in the generic
// form, as the drivers' conversion prints it.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "uefi/device_path.h"
#include "uefi/system_table.h"

namespace sim {

// The text of the path up to its end-of-path node; nothing when the path has no end node within
// the span or a node's Length is below 4 or runs past the span.
std::optional<std::string> DevicePathText(std::span<const UINT8> path);
// The same for a path of unknown size, read at most kMaxDevicePathBytes far.
std::optional<std::string> DevicePathText(const EFI_DEVICE_PATH_PROTOCOL* path);

// The support library's FormatDevicePath over an exact copy of `path` (so it reads nothing beyond
// it), with gST/gBS/gRT aimed at `table` for the call and every support-library service pointer
// restored afterwards. The text is pool memory of `table`'s boot, which the caller frees; null
// when `table` has no boot services or the pool is exhausted.
CHAR16* FormatDevicePathOver(EFI_SYSTEM_TABLE* table, std::span<const UINT8> path, BOOLEAN displayOnly,
                             BOOLEAN shortcuts);

}  // namespace sim
