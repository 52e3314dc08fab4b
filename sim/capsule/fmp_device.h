// A firmware management device: EFI_FIRMWARE_MANAGEMENT_PROTOCOL over one image (one
// descriptor) in a flash store of its own.
//
// GetImageInfo answers a call whose buffer is missing or too small with EFI_BUFFER_TOO_SMALL
// and the size of one descriptor, which depends on the descriptor version (88 bytes for version
// 1, 96 for 2, 112 for 3, 120 for 4); the fields of later versions are not written. Its package
// version name is pool memory of the caller's, which the caller frees.
//
// SetImage writes in `progressSteps` parts, calling the progress callback after each with the
// completion reached (the last call says 100); a callback that answers with an error stops it
// (EFI_ABORTED, nothing written). The image is written to the flash only after its last part,
// and kept by the store before SetImage returns EFI_SUCCESS, so an update that does not finish
// leaves the old image and version. The version after an update is the image's own: its first
// four bytes, little-endian; an image shorter than four bytes is refused (EFI_INVALID_PARAMETER
// with an abort reason). An abort reason is pool memory of the caller's, which the caller frees.
// The device can be told to fail with a status and an abort reason, or to lose the power while
// it writes a given part: the boot ends there with a cold reset.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "sim/capsule/flash_store.h"
#include "sim/core/boot_log.h"
#include "sim/machine/capsule_platform_spec.h"
#include "uefi/protocols/firmware_management.h"

namespace sim {

// The version an image carries: its first four bytes, little-endian; nothing when it is shorter.
std::optional<UINT32> ImageVersion(std::span<const UINT8> image);

class FmpDevice {
 public:
  // Takes the flash from the store, or from the description when the store holds nothing for
  // it (or there is no store). Throws std::invalid_argument for a description the model cannot
  // serve, std::runtime_error for stored content that cannot be read.
  FmpDevice(const FmpDeviceSpec& spec, int bootIndex, FlashStore* store, BootLog* log);
  FmpDevice(const FmpDevice&) = delete;
  FmpDevice& operator=(const FmpDevice&) = delete;

  const FmpDeviceSpec& Spec() const { return spec_; }
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Protocol() { return &protocol_; }
  // VenHw(ImageTypeId, HardwareInstance as 8 bytes) and the end node.
  const std::vector<UINT8>& DevicePath() const { return path_; }
  const FlashContent& Flash() const { return flash_; }

  EFI_STATUS GetImageInfo(UINTN* imageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR* imageInfo, UINT32* descriptorVersion,
                          UINT8* descriptorCount, UINTN* descriptorSize, UINT32* packageVersion,
                          CHAR16** packageVersionName);
  EFI_STATUS GetImage(UINT8 imageIndex, void* image, UINTN* imageSize);
  EFI_STATUS SetImage(UINT8 imageIndex, const void* image, UINTN imageSize, const void* vendorCode,
                      EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS progress, CHAR16** abortReason);
  EFI_STATUS CheckImage(UINT8 imageIndex, const void* image, UINTN imageSize, UINT32* imageUpdatable);

  EFI_HANDLE handle = nullptr;  // once installed

  static UINTN DescriptorSize(UINT32 descriptorVersion);

 private:
  // A failure with an abort reason (when the caller asked for one).
  EFI_STATUS Fail(EFI_STATUS status, const std::string& reason, CHAR16** abortReason);
  void Log(std::string text, std::vector<LogField> fields = {});

  const FmpDeviceSpec& spec_;
  int bootIndex_;
  FlashStore* store_;
  BootLog* log_;
  FlashContent flash_;
  std::u16string idName_;
  std::u16string versionName_;
  UINT32 lastAttemptVersion_ = 0;
  UINT32 lastAttemptStatus_ = LAST_ATTEMPT_STATUS_SUCCESS;
  std::vector<UINT8> path_;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol_{};
};

}  // namespace sim
