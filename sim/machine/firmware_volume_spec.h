// The firmware volumes of a simulated machine: named volumes of named files. Each volume is laid
// out in memory at boot as flash holds it (a volume header with FvLength, then the files), and
// gets a handle with its device path, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL over that memory and
// EFI_FIRMWARE_VOLUME2_PROTOCOL serving its files. The dispatcher loads and starts the volumes'
// driver files in order; LoadImage finds any file by the volume's path followed by FvFile(file).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/boot_phase.h"
#include "sim/machine/firmware_volume_ref.h"
#include "sim/machine/uefi_struct_equality.h"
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

// The form of a volume's device path.
enum class FirmwareVolumePathForm {
  VolumeNode,    // Fv(name)
  MemoryMapped,  // MemoryMapped(0xB,start,end)/Fv(name): the memory the volume lies in
  Nested,        // the path of the volume it was unpacked from, then Fv(name)
};

struct FirmwareVolumeSpec {
  EFI_GUID name{};
  std::string displayName;
  std::vector<FirmwareFileSpec> files;
  FirmwareVolumePathForm pathForm = FirmwareVolumePathForm::VolumeNode;
  // The volume of this machine it was unpacked from: the ParentHandle of both protocols (when that
  // volume is installed first) and the start of a nested path.
  std::optional<FirmwareVolumeRef> unpackedFrom;
  // When its handle appears: none for with the platform, before the first phase; otherwise at the
  // end of that phase (a volume installed at the end of the dispatch has its drivers dispatched).
  std::optional<BootPhase> installPhase;
  // FvLength: 0 for the laid-out size rounded up to whole blocks; a larger length pads the volume
  // with erased bytes.
  UINT64 length = 0;
  bool operator==(const FirmwareVolumeSpec&) const = default;
};

}  // namespace sim
