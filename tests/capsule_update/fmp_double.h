// A firmware management protocol instance for the driver's tests: one or two descriptors of a
// chosen type and hardware instance, a SetImage that records what it was given, reports progress
// and answers with a chosen status and abort reason. It outlives boots; install it on a handle of
// each boot.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/services/protocol_database.h"
#include "tests/capsule_update/capsule_builder.h"
#include "uefi/protocols/firmware_management.h"

namespace capsule_test {

struct FmpSpec {
  EFI_GUID typeId = kTypeA;
  UINT64 hardwareInstance = 0;
  UINT32 descriptorVersion = 3;
  std::optional<EFI_GUID> secondTypeId;               // a second descriptor of this type
  std::optional<UINTN> reportedInfoSize;              // the size GetImageInfo reports instead of the true one
  EFI_STATUS firstInfoStatus = EFI_BUFFER_TOO_SMALL;  // the answer to the size-0 call
  bool packageVersionName = false;                    // GetImageInfo hands back a pool string
  EFI_STATUS setImageStatus = EFI_SUCCESS;
  std::u16string abortReason;  // handed back (in pool memory) when not empty
  std::vector<UINTN> progress = {50, 100};
  UINTN vendorCodeBytes = 0;  // bytes of the vendor code the record keeps
  bool scribble = false;      // overwrites the image it was given, as it may
};

class FmpDouble {
 public:
  struct SetImageCall {
    UINT8 imageIndex = 0;
    Bytes image;
    bool vendorCodeGiven = false;
    ptrdiff_t vendorCodeOffset = 0;  // from the image's start
    Bytes vendorCode;
    std::vector<EFI_STATUS> progressAnswers;
    const void* imagePointer = nullptr;
  };

  explicit FmpDouble(FmpSpec spec = {});
  FmpDouble(const FmpDouble&) = delete;
  FmpDouble& operator=(const FmpDouble&) = delete;

  // Installs the instance and a device path VenHw(pathGuid) on a new handle of the active boot.
  EFI_HANDLE Install(sim::ProtocolDatabase& protocols);
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Protocol() { return &holder_.protocol; }
  EFI_HANDLE Handle() const { return handle_; }
  const Bytes& DevicePath() const { return devicePath_; }

  FmpSpec spec;
  std::vector<SetImageCall> calls;
  // The device's image: replaced once a SetImage that succeeds has run to its end.
  Bytes flash;
  size_t getImageInfoCalls = 0;
  // Runs before each progress report with its index (0 for the first); may throw to end the boot.
  std::function<void(size_t step)> onProgress;
  // Runs inside SetImage, before it answers.
  std::function<void()> onSetImage;

 private:
  struct Holder {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol;  // first: the driver's pointer points here
    FmpDouble* self;
  };
  static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                                        EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                                        UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
                                        CHAR16** PackageVersionName);
  static EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const void* Image,
                                    UINTN ImageSize, const void* VendorCode,
                                    EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16** AbortReason);

  Holder holder_;
  EFI_HANDLE handle_ = nullptr;
  Bytes devicePath_;
  static int nextPathIndex_;
};

// A pool copy of Text with its terminator, as the boot's services would hand one out.
CHAR16* PoolString(std::u16string_view text);

}  // namespace capsule_test
