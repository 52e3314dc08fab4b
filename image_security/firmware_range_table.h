// The firmware range table that the earlier boot phase hands over: the flash areas with their
// attributes, as a GUID HOB (or a configuration table holding a byte-for-byte copy of it).
// A volume in an area marked RangeSigned is trusted.
//
// Layout of the table: the 24-byte GUID HOB header, UINT32 at 24 (not read), record size at
// 28, record stride at 32, UINT32 at 36 (not read), then the records from 40, stride bytes
// apart, each 8 bytes that are not read and then its body of record-size bytes.
#pragma once
#include "uefi/base_types.h"

inline constexpr UINTN kRangeTableHeaderSize = 40;
inline constexpr UINTN kRangeTableRecordSizeOffset = 28;
inline constexpr UINTN kRangeTableStrideOffset = 32;
inline constexpr UINTN kRangeRecordPrefix = 8;

// Fields of a record body; a body shorter than kRangeRecordMinimumSize cannot hold them.
inline constexpr UINTN kRangeRecordNameOffset = 0;
inline constexpr UINTN kRangeRecordBaseOffset = 16;
inline constexpr UINTN kRangeRecordSizeOffset = 28;
inline constexpr UINTN kRangeRecordAttributesOffset = 36;
inline constexpr UINTN kRangeRecordMinimumSize = 40;

inline constexpr UINT32 RangeSigned = 0x200;

// The driver's copy: the record bodies packed one behind the other in boot-services pool.
struct FirmwareRangeTable {
  UINT8* Records;
  UINT8* End;
  UINT32 RecordSize;
};

// Copies the records of the published table, else of the GUID HOB, which is then published
// for later drivers as an EfiRuntimeServicesData copy. Without a table, or without memory for
// the copy, the driver's table stays empty and nothing is published. A table whose records are
// too short for their fields is taken as empty; a record that would reach beyond the table's
// HobLength is not read.
void ImportFirmwareRangeTable();

// The first record, in table order, of the volume named Name, or of the area holding Address
// (both ends included); null when none.
const UINT8* FindRangeRecordByName(const EFI_GUID* Name);
const UINT8* FindRangeRecordByAddress(UINT64 Address);
bool RangeRecordIsSigned(const UINT8* Record);
