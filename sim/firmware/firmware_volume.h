// One firmware volume of a boot: its image in memory, its device path and, once installed, a
// handle of its own with the path, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL over the volume's memory
// and EFI_FIRMWARE_VOLUME2_PROTOCOL serving its files. Both protocols read; their write members
// are refused, as for a volume locked in flash. The protocols' members find their volume by the
// interface they are called through, in the active boot's FirmwareVolumes.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/firmware/firmware_volume_image.h"
#include "sim/machine/firmware_volume_spec.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/firmware_volume_block.h"

namespace sim {

class ProtocolDatabase;

class FirmwareVolume {
 public:
  // Lays the volume out; `spec` must outlive it. Throws std::invalid_argument as
  // FirmwareVolumeImage does.
  explicit FirmwareVolume(const FirmwareVolumeSpec& spec);
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  const FirmwareVolumeSpec& Spec() const { return spec_; }
  const FirmwareVolumeImage& Image() const { return image_; }
  // The path is set once, before the volume is installed (a nested path needs its parent's).
  void SetDevicePath(std::vector<UINT8> path) { path_ = std::move(path); }
  std::span<const UINT8> DevicePath() const { return path_; }
  // The volume's path followed by FvFile(file): the path its file is loaded by.
  std::vector<UINT8> FilePath(const EFI_GUID& file) const;

  // Makes the handle (named by `describe` before its first record), then installs the device
  // path, the block protocol and last the volume protocol, so that whoever watches for volumes
  // finds the other two in place. `parent` is the ParentHandle of both. Throws std::logic_error
  // when an installation fails.
  void Install(ProtocolDatabase& protocols, EFI_HANDLE parent, const std::function<void(EFI_HANDLE)>& describe);
  bool Installed() const { return handle_ != nullptr; }
  EFI_HANDLE Handle() const { return handle_; }

  const EFI_FIRMWARE_VOLUME2_PROTOCOL* VolumeProtocol() const { return &fv2_; }
  const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* BlockProtocol() const { return &fvb_; }

 private:
  const FirmwareVolumeSpec& spec_;
  FirmwareVolumeImage image_;
  std::vector<UINT8> path_;
  EFI_HANDLE handle_ = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL fv2_{};
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL fvb_{};
};

}  // namespace sim
