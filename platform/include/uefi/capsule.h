// Capsules and capsule reports (UEFI 2.10, sections 8.5.3-8.5.6 and 23.3): the capsule header,
// OsIndications, the FMP capsule layout and the Capsule#### result variable.
#pragma once
#include "uefi/base_types.h"
#include "uefi/time.h"

// EFI_CAPSULE_HEADER Flags.
constexpr UINT32 CAPSULE_FLAGS_PERSIST_ACROSS_RESET = 0x00010000;
constexpr UINT32 CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE = 0x00020000;
constexpr UINT32 CAPSULE_FLAGS_INITIATE_RESET = 0x00040000;

// The body starts HeaderSize bytes after the header; CapsuleImageSize covers the whole capsule.
// Packed (the layout is the natural one) because a wrapped capsule's inner header sits at
// whatever HeaderSize the outer one gives: read the fields through the record, and copy
// CapsuleGuid out before taking a reference to it.
#pragma pack(push, 1)
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};
#pragma pack(pop)
EFI_ASSERT_OFFSET(EFI_CAPSULE_HEADER, HeaderSize, 16);
EFI_ASSERT_OFFSET(EFI_CAPSULE_HEADER, CapsuleImageSize, 24);
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28 && alignof(EFI_CAPSULE_HEADER) == 1);

// OsIndications bits (the global variable of that name).
constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001ULL;
constexpr UINT64 EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION = 0x0000000000000002ULL;
constexpr UINT64 EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED = 0x0000000000000004ULL;
constexpr UINT64 EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED = 0x0000000000000008ULL;
constexpr UINT64 EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED = 0x0000000000000010ULL;
constexpr UINT64 EFI_OS_INDICATIONS_START_OS_RECOVERY = 0x0000000000000020ULL;
constexpr UINT64 EFI_OS_INDICATIONS_START_PLATFORM_RECOVERY = 0x0000000000000040ULL;

// FMP capsule layout: at the capsule body, this header and its ItemOffsetList, then the
// embedded driver items, then the payload items. Items follow each other at any byte offset,
// so these records are packed; read their fields through the unaligned helpers when taken
// by pointer.
constexpr UINT32 EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER_INIT_VERSION = 0x00000001;
constexpr UINT32 EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER_INIT_VERSION = 0x00000003;

// ImageCapsuleSupport bits (image header version 3).
constexpr UINT64 CAPSULE_SUPPORT_AUTHENTICATION = 0x0000000000000001ULL;
constexpr UINT64 CAPSULE_SUPPORT_DEPENDENCY = 0x0000000000000002ULL;

#pragma pack(push, 1)
// Followed by UINT64 ItemOffsetList[EmbeddedDriverCount + PayloadItemCount], offsets from the
// start of this header, driver items first.
struct EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER {
  UINT32 Version;
  UINT16 EmbeddedDriverCount;
  UINT16 PayloadItemCount;
};

// At the start of each payload item. Version 2 adds UpdateHardwareInstance, version 3
// ImageCapsuleSupport.
struct EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER {
  UINT32 Version;
  EFI_GUID UpdateImageTypeId;
  UINT8 UpdateImageIndex;
  UINT8 reserved_bytes[3];
  UINT32 UpdateImageSize;
  UINT32 UpdateVendorCodeSize;
  UINT64 UpdateHardwareInstance;
  UINT64 ImageCapsuleSupport;
};
#pragma pack(pop)
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER) == 8);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageTypeId, 4);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageIndex, 20);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateImageSize, 24);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateVendorCodeSize, 28);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, UpdateHardwareInstance, 32);
EFI_ASSERT_OFFSET(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER, ImageCapsuleSupport, 40);
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER) == 48);

// A Capsule#### variable: this header, then a record of the kind CapsuleGuid names;
// VariableTotalSize covers both.
struct EFI_CAPSULE_RESULT_VARIABLE_HEADER {
  UINT32 VariableTotalSize;
  UINT32 Reserved;
  EFI_GUID CapsuleGuid;
  EFI_TIME CapsuleProcessed;
  EFI_STATUS CapsuleStatus;
};
EFI_ASSERT_OFFSET(EFI_CAPSULE_RESULT_VARIABLE_HEADER, CapsuleGuid, 8);
EFI_ASSERT_OFFSET(EFI_CAPSULE_RESULT_VARIABLE_HEADER, CapsuleProcessed, 24);
EFI_ASSERT_OFFSET(EFI_CAPSULE_RESULT_VARIABLE_HEADER, CapsuleStatus, 40);
static_assert(sizeof(EFI_CAPSULE_RESULT_VARIABLE_HEADER) == 48);

// The record of an FMP capsule payload, followed by two zero-terminated CHAR16 strings:
// CapsuleFileName, then CapsuleTarget.
struct EFI_CAPSULE_RESULT_VARIABLE_FMP {
  UINT16 Version;
  UINT8 PayloadIndex;
  UINT8 UpdateImageIndex;
  EFI_GUID UpdateImageTypeId;
};
EFI_ASSERT_OFFSET(EFI_CAPSULE_RESULT_VARIABLE_FMP, UpdateImageTypeId, 4);
static_assert(sizeof(EFI_CAPSULE_RESULT_VARIABLE_FMP) == 20);
