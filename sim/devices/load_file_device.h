// A device that hands out images through EFI_LOAD_FILE_PROTOCOL: a network interface serving
// the image a network boot downloads, or the firmware load-file device serving files of the
// firmware by name. LoadFile takes the part of the image's path behind the device's own:
//   End                 the device's boot image, for the boot manager only (BootPolicy TRUE);
//                       without BootPolicy the path names no exact file: EFI_NOT_FOUND
//   FvFile(name)/End    the named file, whatever BootPolicy is
// Anything else names no file (EFI_NOT_FOUND).
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/devices/device_interfaces.h"
#include "sim/devices/device_path_builder.h"
#include "uefi/protocols/load_file.h"

namespace sim {

class LoadFileDevice {
 public:
  struct File {
    std::optional<EFI_GUID> name;  // none for the boot image
    std::string displayName;
    std::span<const UINT8> bytes;  // the machine's description holds them
  };

  // `bootImage` may be empty (nothing to boot); the files' bytes must outlive the device.
  LoadFileDevice(DeviceInterfaces& interfaces, DevicePathBuilder path, std::optional<File> bootImage,
                 std::vector<File> files);
  ~LoadFileDevice();
  LoadFileDevice(const LoadFileDevice&) = delete;
  LoadFileDevice& operator=(const LoadFileDevice&) = delete;

  EFI_LOAD_FILE_PROTOCOL* Protocol() { return &protocol_; }
  const DevicePathBuilder& Path() const { return path_; }

  // The file that `filePath` (the rest of an image's path) names; null when none.
  const File* FileAt(const EFI_DEVICE_PATH_PROTOCOL* filePath, BOOLEAN bootPolicy) const;
  EFI_STATUS LoadFile(const EFI_DEVICE_PATH_PROTOCOL* filePath, BOOLEAN bootPolicy, UINTN* bufferSize,
                      void* buffer) const;

  EFI_HANDLE handle = nullptr;  // once published

 private:
  DeviceInterfaces& interfaces_;
  DevicePathBuilder path_;
  std::optional<File> bootImage_;
  std::vector<File> files_;
  EFI_LOAD_FILE_PROTOCOL protocol_{};
};

}  // namespace sim
