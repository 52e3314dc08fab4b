// Device paths of firmware volume files: FvVol(volume)/FvFile(file)/End, the path the
// dispatcher loads a driver by, and the path of the volume's own handle, FvVol(volume)/End.
#pragma once
#include <optional>
#include <span>
#include <vector>

#include "uefi/device_path.h"

namespace sim {

std::vector<UINT8> FirmwareVolumePath(const EFI_GUID& volume);
std::vector<UINT8> FirmwareFilePath(const EFI_GUID& volume, const EFI_GUID& file);

struct FirmwareFileName {
  EFI_GUID volume{};
  EFI_GUID file{};
};

// The (volume, file) named by a firmware volume node directly followed by a firmware file node
// that ends the path; whatever precedes the volume node (a memory-mapped node, say) is ignored.
std::optional<FirmwareFileName> ParseFirmwareFilePath(const EFI_DEVICE_PATH_PROTOCOL* path, size_t size);

}  // namespace sim
