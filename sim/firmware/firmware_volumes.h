// The firmware volumes of one boot: every volume of the machine laid out in memory when the boot
// is assembled (so that the HOBs and the firmware range table can say where each lies), each
// installed on its handle when the machine says (with the platform, or at the end of a phase),
// and the files of the installed ones found by device path for LoadImage.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/firmware_volume.h"
#include "sim/image/image_table.h"
#include "sim/machine/boot_phase.h"

namespace sim {

class ProtocolDatabase;

// Where a volume lies in memory.
struct VolumeExtent {
  EFI_PHYSICAL_ADDRESS address = 0;
  UINT64 length = 0;  // its FvLength
};
// Where the named volume lies; nothing for a name the machine lacks.
using VolumeLocator = std::function<std::optional<VolumeExtent>(const EFI_GUID&)>;

class FirmwareVolumes {
 public:
  // Lays out every volume and makes its device path; `specs` must outlive the volumes. Throws
  // std::invalid_argument for volumes that cannot be laid out, two volumes of one name, a volume
  // unpacked from one the machine lacks, a chain of volumes each unpacked from the next that
  // comes back on itself, and a nested path without the volume it was unpacked from.
  explicit FirmwareVolumes(std::span<const FirmwareVolumeSpec> specs);
  FirmwareVolumes(const FirmwareVolumes&) = delete;
  FirmwareVolumes& operator=(const FirmwareVolumes&) = delete;

  // Where the named volume lies; nothing for a name the machine lacks.
  std::optional<VolumeExtent> ExtentOf(const EFI_GUID& name) const;

  // Installs, in the machine's order, each volume whose install phase is `phase` (none: the
  // volumes that come with the platform), and returns them. ParentHandle is the handle of the
  // volume it was unpacked from when that one is installed by then, else null.
  std::vector<FirmwareVolume*> Install(ProtocolDatabase& protocols, std::optional<BootPhase> phase,
                                       const std::function<void(EFI_HANDLE, const FirmwareVolume&)>& describe);

  const std::vector<std::unique_ptr<FirmwareVolume>>& All() const { return volumes_; }
  // The handles of the installed volumes, in the order they were installed.
  const std::vector<EFI_HANDLE>& Handles() const { return handles_; }
  FirmwareVolume* Find(const EFI_GUID& name) const;
  // The volume whose protocol this is; null for an interface that is no volume's.
  FirmwareVolume* ByVolumeProtocol(const EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol) const;
  FirmwareVolume* ByBlockProtocol(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* protocol) const;

  // The file at `path`: an installed volume's path (the handle LocateDevicePath finds for
  // EFI_FIRMWARE_VOLUME2_PROTOCOL) followed by FvFile(file) and the end of the path. Its bytes
  // are the PE32 section (the raw bytes for a raw file) in the volume's memory.
  std::optional<ImageSource> Resolve(const ProtocolDatabase& protocols, const EFI_DEVICE_PATH_PROTOCOL* path,
                                     size_t size) const;

 private:
  std::vector<std::unique_ptr<FirmwareVolume>> volumes_;
  std::vector<EFI_HANDLE> handles_;
};

}  // namespace sim
