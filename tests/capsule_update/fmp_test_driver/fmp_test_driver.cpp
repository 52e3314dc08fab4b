// An embedded FMP driver for the capsule tests. It carries no support library: it reaches the
// firmware through the system table alone.
#include "tests/capsule_update/fmp_test_driver/fmp_test_driver.h"

#include "platform/entry.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/runtime_services.h"
#include "uefi/status.h"
#include "uefi/system_table.h"

namespace {

// SetImage is handed no system table, so the entry point saves it here.
EFI_SYSTEM_TABLE* gSystemTable = nullptr;

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINTN* ImageInfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                               UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
                               CHAR16** PackageVersionName) {
  // A buffer that is too short gets the same answer as none at all: the size of the single
  // descriptor.
  if (ImageInfo == nullptr || *ImageInfoSize < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  // The volatile writes keep the compiler from turning the loop into a memset call, which a driver
  // without a support library could not link.
  auto* bytes = reinterpret_cast<volatile UINT8*>(ImageInfo);
  for (UINTN i = 0; i < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR); ++i) bytes[i] = 0;
  ImageInfo->ImageIndex = 1;
  ImageInfo->ImageTypeId = kEmbeddedFmpTypeId;
  *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *DescriptorVersion = 3;
  *DescriptorCount = 1;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 1;
  (void)PackageVersionName;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT8, const void* Image, UINTN ImageSize, const void*,
                           EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16**) {
  EFI_GUID vendor = kEmbeddedFmpVendor;
  (void)Progress(100);
  // Without the non-volatile attribute the variable is gone after a reset. A later image replaces
  // the earlier one, an ImageSize of 0 deletes the variable, and the status of SetVariable becomes
  // SetImage's answer.
  return gSystemTable->RuntimeServices->SetVariable(const_cast<CHAR16*>(u"EmbeddedFmpImage"), &vendor,
                                                    EFI_VARIABLE_BOOTSERVICE_ACCESS, ImageSize,
                                                    const_cast<void*>(Image));
}

// Filled in by position: GetImage, CheckImage and the two package functions are null and must not
// be called.
EFI_FIRMWARE_MANAGEMENT_PROTOCOL gFmp = {GetImageInfo, nullptr, SetImage, nullptr, nullptr, nullptr};

}  // namespace

DXE_ENTRY_POINT EFI_STATUS EFIAPI FmpTestDriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  // Has to be set before the install, because SetImage can be called as soon as the protocol is
  // published.
  gSystemTable = SystemTable;
  EFI_HANDLE handle = nullptr;
  EFI_GUID protocol = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
  return SystemTable->BootServices->InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, &gFmp);
}
