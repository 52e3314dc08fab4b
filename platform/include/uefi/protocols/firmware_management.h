// EFI_FIRMWARE_MANAGEMENT_PROTOCOL and EFI_FIRMWARE_IMAGE_DESCRIPTOR (UEFI 2.10, section 23.1):
// the images of one updatable device, written with SetImage.
#pragma once
#include "uefi/base_types.h"

// Declares the binary interface through which a caller lists, reads, checks and replaces the
// firmware images of a device. GetImageInfo comes first: it returns an array of descriptors, and
// the ImageIndex of the chosen entry is what GetImage, CheckImage and SetImage take to select an
// image. The attribute bits and version fields of the descriptor tell the caller what an update
// involves, and the last-attempt fields how the previous one ended. The asserts pin the layout,
// because caller and firmware are built separately and share nothing but offsets.
inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID = {0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

// Descriptor versions: 2 adds LowestSupportedImageVersion, 3 the last attempt and
// HardwareInstance, 4 Dependencies.
constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

// ImageAttributes bits (AttributesSupported, AttributesSetting).
constexpr UINT64 IMAGE_ATTRIBUTE_IMAGE_UPDATABLE = 0x0000000000000001ULL;
// A bit in AttributesSetting means something only if the same bit is set in AttributesSupported.
// With supported 0x3 and setting 0x1 the image is updatable and needs no reset, while the
// authentication requirement (0x4) is simply not reported.
constexpr UINT64 IMAGE_ATTRIBUTE_RESET_REQUIRED = 0x0000000000000002ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x0000000000000004ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_IN_USE = 0x0000000000000008ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_UEFI_IMAGE = 0x0000000000000010ULL;
constexpr UINT64 IMAGE_ATTRIBUTE_DEPENDENCY = 0x0000000000000020ULL;

// Compatibilities bits.
constexpr UINT64 IMAGE_COMPATIBILITY_CHECK_SUPPORTED = 0x0000000000000001ULL;

// CheckImage results.
constexpr UINT32 IMAGE_UPDATABLE_VALID = 0x00000001;
// The verdict comes back through ImageUpdatable, apart from the returned status, so a caller has
// to look at both: a successful call may still carry a refusal.
constexpr UINT32 IMAGE_UPDATABLE_INVALID = 0x00000002;
constexpr UINT32 IMAGE_UPDATABLE_INVALID_TYPE = 0x00000004;
constexpr UINT32 IMAGE_UPDATABLE_INVALID_OLD = 0x00000008;
// Acceptance here depends on SetImage also being given the right VendorCode.
constexpr UINT32 IMAGE_UPDATABLE_VALID_WITH_VENDOR_CODE = 0x00000010;

// Package attributes.
constexpr UINT64 PACKAGE_ATTRIBUTE_VERSION_UPDATABLE = 0x0000000000000001ULL;
// The three package bits have the same values as the first three image bits but belong to the
// package attributes of GetPackageInfo.
constexpr UINT64 PACKAGE_ATTRIBUTE_RESET_REQUIRED = 0x0000000000000002ULL;
constexpr UINT64 PACKAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x0000000000000004ULL;

// LastAttemptStatus values.
constexpr UINT32 LAST_ATTEMPT_STATUS_SUCCESS = 0x00000000;
// These are consecutive numbers, not flags: 3 is an incorrect version, not 1 and 2 together, so
// compare for equality.
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL = 0x00000001;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_INSUFFICIENT_RESOURCES = 0x00000002;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_INCORRECT_VERSION = 0x00000003;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_INVALID_FORMAT = 0x00000004;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_AUTH_ERROR = 0x00000005;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_AC = 0x00000006;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_BATT = 0x00000007;
constexpr UINT32 LAST_ATTEMPT_STATUS_ERROR_UNSATISFIED_DEPENDENCIES = 0x00000008;

// A dependency expression of opcodes; its length follows from the expression itself.
struct EFI_FIRMWARE_IMAGE_DEP {
  // The bound of 1 is nominal. The opcodes run on past it, so sizeof or a plain struct copy covers
  // the first byte alone.
  UINT8 Dependencies[1];
};

// Later versions only append fields, so test DescriptorVersion before touching the tail. A version
// 1 descriptor ends at offset 88; stepping through such an array with sizeof, 120, would land
// inside the wrong entry.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  // Counts from 1 up to DescriptorCount, not from 0.
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16* ImageIdName;
  UINT32 Version;
  CHAR16* VersionName;
  // When this is 0, only ImageIndex and ImageTypeId are valid.
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  // Version 2.
  UINT32 LowestSupportedImageVersion;
  // Version 3.
  UINT32 LastAttemptVersion;
  // Also reads as success when no update was ever attempted; LastAttemptVersion is 0 in that case.
  UINT32 LastAttemptStatus;
  // Tells apart several identical devices; 0 means that no instance number is available or needed.
  UINT64 HardwareInstance;
  // Version 4.
  EFI_FIRMWARE_IMAGE_DEP* Dependencies;
};
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId, 4);
// The GUID occupies bytes 4 to 19, and the 8-byte alignment of ImageId moves it from 20 to 24.
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId, 24);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Version, 40);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Size, 56);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion, 88);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptStatus, 96);
// LastAttemptStatus ends at 100, so four bytes of padding precede this field.
EFI_ASSERT_OFFSET(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance, 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// Called by SetImage with Completion from 1 to 100; an error asks SetImage to stop.
using EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS = EFI_STATUS(EFIAPI*)(UINTN Completion);

// A null ImageInfo, or *ImageInfoSize too small, gives EFI_BUFFER_TOO_SMALL with the size needed.
// Descriptors are DescriptorSize bytes apart; *PackageVersionName is pool memory the caller frees.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo,
    UINT32* DescriptorVersion, UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
    CHAR16** PackageVersionName);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE = EFI_STATUS(EFIAPI*)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This,
                                                                       UINT8 ImageIndex, void* Image,
                                                                       UINTN* ImageSize);
// *AbortReason, when set on failure, is pool memory the caller frees.
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex, const void* Image, UINTN ImageSize,
    const void* VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16** AbortReason);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE = EFI_STATUS(EFIAPI*)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This,
                                                                         UINT8 ImageIndex, const void* Image,
                                                                         UINTN ImageSize,
                                                                         UINT32* ImageUpdatable);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32* PackageVersion, CHAR16** PackageVersionName,
    UINT32* PackageVersionNameMaxLen, UINT64* AttributesSupported, UINT64* AttributesSetting);
using EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO = EFI_STATUS(EFIAPI*)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, const void* Image, UINTN ImageSize, const void* VendorCode,
    UINT32 PackageVersion, const CHAR16* PackageVersionName);

// The order of the members is the interface: callers reach a function by its slot, so a swap would
// still compile while calling the wrong one.
struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE GetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO SetPackageInfo;
};
// Third slot: two 8-byte pointers come before it.
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, SetImage, 16);
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);
