/*
 * Backs a firmware management protocol with static functions that find their object through the
 * holder around the protocol. A test fills in the spec and installs the double in a boot; whoever
 * calls the installed protocol then lands in GetImageInfo or SetImage, which read the spec at call
 * time, so it may change between calls. Strings handed back come from the active boot's pool, so a
 * boot must be active when they are asked for.
 */
#include "tests/capsule_update/fmp_double.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/core/boot.h"
#include "tests/capsule_update/device_paths.h"
#include "uefi/protocols/device_path.h"
#include "uefi/status.h"
#include "uefi/system_table.h"

namespace capsule_test {

// Shared by all instances, so that each gets its own device path GUID: the first field is
// 0xF0F0F000 for the first instance, 0xF0F0F001 for the second.
int FmpDouble::nextPathIndex_ = 0;

// The size counts the terminator: a text of 9 characters takes (9 + 1) * 2 = 20 bytes. A failed
// allocation gives null.
CHAR16* PoolString(std::u16string_view text) {
  void* buffer = nullptr;
  const UINTN bytes = (text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(sim::ActiveBoot().systemTable->BootServices->AllocatePool(EfiBootServicesData, bytes, &buffer)))
    return nullptr;
  std::memcpy(buffer, text.data(), text.size() * sizeof(CHAR16));
  static_cast<CHAR16*>(buffer)[text.size()] = u'\0';
  return static_cast<CHAR16*>(buffer);
}

FmpDouble::FmpDouble(FmpSpec s) : spec(std::move(s)) {
  holder_.protocol = {};
  holder_.protocol.GetImageInfo = GetImageInfo;
  holder_.protocol.SetImage = SetImage;
  // The callbacks act on this address, hence the deleted copy operations: a copied holder would
  // still lead to the original.
  holder_.self = this;
  EFI_GUID pathGuid = {
      0xF0F0F000u + static_cast<UINT32>(nextPathIndex_++), 0x1234, 0x4567, {0x89, 0xAB, 0, 0, 0, 0, 0, 1}};
  devicePath_ = Path({VendorHardwareNode(pathGuid)});
}

EFI_HANDLE FmpDouble::Install(sim::ProtocolDatabase& protocols) {
  // A null handle asks the database for a new one; the second install then adds the device path to
  // that same handle.
  handle_ = nullptr;
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle_, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                               &holder_.protocol),
            EFI_SUCCESS);
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                               devicePath_.data()),
            EFI_SUCCESS);
  return handle_;
}

EFI_STATUS EFIAPI FmpDouble::GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                                          EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                                          UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
                                          CHAR16** PackageVersionName) {
  FmpDouble& self = *reinterpret_cast<Holder*>(This)->self;
  ++self.getImageInfoCalls;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR descriptors[2] = {};
  const UINT8 count = self.spec.secondTypeId ? 2 : 1;
  descriptors[0].ImageIndex = 1;
  descriptors[0].ImageTypeId = self.spec.typeId;
  descriptors[0].HardwareInstance = self.spec.hardwareInstance;
  if (self.spec.secondTypeId) {
    descriptors[1].ImageIndex = 2;
    descriptors[1].ImageTypeId = *self.spec.secondTypeId;
    descriptors[1].HardwareInstance = self.spec.hardwareInstance;
  }
  const UINTN size = self.spec.reportedInfoSize.value_or(count * sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  // The size query ends here whatever *ImageInfoSize holds, and firstInfoStatus applies to it
  // alone.
  if (ImageInfo == nullptr) {
    *ImageInfoSize = size;
    return self.spec.firstInfoStatus;
  }
  if (*ImageInfoSize < size) {
    *ImageInfoSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  // When reportedInfoSize exceeds two descriptors, the copy still stops at the end of the local
  // array.
  std::memcpy(ImageInfo, descriptors, std::min<UINTN>(size, sizeof(descriptors)));
  *ImageInfoSize = size;
  *DescriptorVersion = self.spec.descriptorVersion;
  *DescriptorCount = count;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 1;
  if (self.spec.packageVersionName) *PackageVersionName = PoolString(u"package 1");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FmpDouble::SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const void* Image,
                                      UINTN ImageSize, const void* VendorCode,
                                      EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16** AbortReason) {
  FmpDouble& self = *reinterpret_cast<Holder*>(This)->self;
  SetImageCall call;
  call.imageIndex = ImageIndex;
  call.imagePointer = Image;
  const auto* image = static_cast<const UINT8*>(Image);
  call.image.assign(image, image + ImageSize);
  if (VendorCode != nullptr) {
    call.vendorCodeGiven = true;
    // Equal to ImageSize when the vendor code directly follows the image.
    call.vendorCodeOffset = static_cast<const UINT8*>(VendorCode) - image;
    const auto* code = static_cast<const UINT8*>(VendorCode);
    call.vendorCode.assign(code, code + self.spec.vendorCodeBytes);
  }
  // Recorded before progress starts, so a boot that onProgress ends by throwing still leaves the
  // call in the list, and flash as it was.
  self.calls.push_back(call);
  for (size_t step = 0; step < self.spec.progress.size(); ++step) {
    if (self.onProgress) self.onProgress(step);
    self.calls.back().progressAnswers.push_back(Progress(self.spec.progress[step]));
  }
  // Has to precede the scribble, which overwrites the source bytes with 0xEE.
  if (!EFI_ERROR(self.spec.setImageStatus)) self.flash.assign(image, image + ImageSize);
  if (self.spec.scribble) std::memset(const_cast<void*>(Image), 0xEE, ImageSize);
  if (self.onSetImage) self.onSetImage();
  if (EFI_ERROR(self.spec.setImageStatus) && !self.spec.abortReason.empty())
    *AbortReason = PoolString(self.spec.abortReason);
  return self.spec.setImageStatus;
}

}  // namespace capsule_test
