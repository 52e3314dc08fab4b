// The firmware volumes of a simulated machine: named volumes of named files. The dispatcher
// loads and starts the volumes' driver files in order; LoadImage finds any file by its device
// path FvVol(volume)/FvFile(file).
#pragma once
#include <string>
#include <vector>

#include "sim/machine/spec_equality.h"
#include "uefi/base_types.h"

namespace sim {

enum class FirmwareFileType {
  Driver,       // dispatched at boot
  Application,  // loaded only when asked for
  Raw,          // data
};

struct FirmwareFileSpec {
  EFI_GUID name{};
  std::string displayName;  // names the image in logs
  FirmwareFileType type = FirmwareFileType::Driver;
  std::vector<UINT8> bytes;
  bool operator==(const FirmwareFileSpec&) const = default;
};

struct FirmwareVolumeSpec {
  EFI_GUID name{};
  std::string displayName;
  std::vector<FirmwareFileSpec> files;
  bool operator==(const FirmwareVolumeSpec&) const = default;
};

}  // namespace sim
