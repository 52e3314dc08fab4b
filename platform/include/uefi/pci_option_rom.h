// PCI option ROMs: a chain of expansion ROM images, each with its header and PCI data
// structure; a UEFI image carries the EFI header fields (UEFI 2.10, section 14.4.2; PCI
// Firmware 3.0, section 5.1).
#pragma once
#include "uefi/base_types.h"

constexpr UINT16 PCI_EXPANSION_ROM_HEADER_SIGNATURE = 0xAA55;
constexpr UINT32 EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE = 0x0EF1;
constexpr UINT32 PCI_DATA_STRUCTURE_SIGNATURE = 0x52494350;  // "PCIR"
// Images are sized in units of 512 bytes.
constexpr UINT32 PCI_EXPANSION_ROM_UNIT = 512;

// CompressionType.
constexpr UINT16 EFI_PCI_EXPANSION_ROM_HEADER_COMPRESSED = 0x0001;
// CodeType of the PCI data structure.
constexpr UINT8 PCI_CODE_TYPE_PCAT_IMAGE = 0x00;
constexpr UINT8 PCI_CODE_TYPE_EFI_IMAGE = 0x03;
// Indicator bit 7: the last image of the ROM.
constexpr UINT8 PCI_INDICATOR_LAST_IMAGE = 0x80;

#pragma pack(push, 1)
struct EFI_PCI_EXPANSION_ROM_HEADER {
  UINT16 Signature;
  UINT16 InitializationSize;  // in 512-byte units
  UINT32 EfiSignature;
  UINT16 EfiSubsystem;
  UINT16 EfiMachineType;
  UINT16 CompressionType;
  UINT8 Reserved[8];
  UINT16 EfiImageHeaderOffset;
  UINT16 PcirOffset;
};

struct PCI_3_0_DATA_STRUCTURE {
  UINT32 Signature;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 DeviceListOffset;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3];
  UINT16 ImageLength;  // in 512-byte units
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;
  UINT16 MaxRuntimeImageLength;
  UINT16 ConfigUtilityCodeHeaderOffset;
  UINT16 DMTFCLPEntryPointOffset;
};
#pragma pack(pop)
static_assert(sizeof(EFI_PCI_EXPANSION_ROM_HEADER) == 26);
EFI_ASSERT_OFFSET(EFI_PCI_EXPANSION_ROM_HEADER, EfiImageHeaderOffset, 0x16);
EFI_ASSERT_OFFSET(EFI_PCI_EXPANSION_ROM_HEADER, PcirOffset, 0x18);
static_assert(sizeof(PCI_3_0_DATA_STRUCTURE) == 28);
EFI_ASSERT_OFFSET(PCI_3_0_DATA_STRUCTURE, ImageLength, 0x10);
EFI_ASSERT_OFFSET(PCI_3_0_DATA_STRUCTURE, CodeType, 0x14);
