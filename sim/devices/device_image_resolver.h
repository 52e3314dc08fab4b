// LoadImage by device path on the boot's devices, read through the protocols a DXE core uses:
// the handle whose device path is the longest prefix of the image's path and carries
//   EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, with file-path nodes behind it: that file of the volume;
//   EFI_LOAD_FILE_PROTOCOL: what its LoadFile gives for the rest of the path and BootPolicy;
//   EFI_PCI_IO_PROTOCOL, with one relative offset range node behind it: that UEFI image of the
//   device's option ROM.
// Each image read is logged with its source as the machine describes it. Any handle carrying
// the protocol serves, a driver's as well as the simulator's.
#pragma once
#include <optional>

#include "sim/core/boot.h"
#include "sim/image/image_table.h"
#include "sim/image/pe_image.h"

namespace sim {

// The largest file the devices hand to LoadImage: the largest image this machine loads.
constexpr UINT64 kMaxDeviceImageBytes = kMaxImageSize;

// Nothing when no device serves a file at the path (LoadImage answers EFI_NOT_FOUND). `size`
// is the path's size with its end node.
std::optional<ImageSource> ResolveDeviceImage(Boot& boot, const EFI_DEVICE_PATH_PROTOCOL* path, size_t size,
                                              BOOLEAN bootPolicy);

}  // namespace sim
