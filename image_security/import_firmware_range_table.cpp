/*
 * Keeps a private, tightly packed copy of the firmware range records and answers lookups in it by
 * name or by address. The import must run before the first lookup; until records are stored, both
 * lookups find nothing. A table already published as a configuration table wins over the HOB, and
 * only an import from the HOB publishes a copy for others. Returned records point into the
 * driver's own copy, not into either source.
 */
#include "image_security/firmware_range_table.h"
#include "image_security/guid_arg.h"
#include "image_security/image_security_state.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "support/services/config_table.h"
#include "support/services/hob.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace {

// The records of Table whose bodies lie inside its HobLength bytes.
UINTN RecordCount(const UINT8* Table, UINT16 HobLength, UINT32 RecordSize, UINT32 Stride) {
  if (HobLength < kRangeTableHeaderSize || Stride == 0) return 0;
  if (RecordSize < kRangeRecordMinimumSize) return 0;  // no record could hold the fields read
  const UINTN declared = (HobLength - kRangeTableHeaderSize) / Stride;
  // With a stride shorter than prefix and body, the last bodies would overrun the table.
  const UINT64 firstEnd = UINT64{kRangeTableHeaderSize} + kRangeRecordPrefix + RecordSize;
  // This also keeps the subtraction below from wrapping; the sum is 64 bits wide, so a huge
  // RecordSize cannot wrap it either.
  if (firstEnd > HobLength) return 0;
  // With 100 bytes behind the header, a stride of 40 and 70 bytes of prefix and body, 2 records
  // are declared but only (100 - 70) / 40 + 1 = 1 fits: the second body would end at 110.
  const UINTN fitting = static_cast<UINTN>((HobLength - firstEnd) / Stride + 1);
  return declared < fitting ? declared : fitting;
}

EFI_STATUS CopyRecords(const UINT8* Table) {
  const UINT16 hobLength = ReadUnaligned16(Table + 2);
  const UINT32 recordSize =
      hobLength >= kRangeTableHeaderSize ? ReadUnaligned32(Table + kRangeTableRecordSizeOffset) : 0;
  const UINT32 stride = hobLength >= kRangeTableHeaderSize ? ReadUnaligned32(Table + kRangeTableStrideOffset) : 0;
  const UINTN count = RecordCount(Table, hobLength, recordSize, stride);
  // Success, so the caller still publishes a HOB that holds no usable record.
  if (count == 0) return EFI_SUCCESS;  // nothing to keep
  auto* records = static_cast<UINT8*>(PoolAlloc(count * recordSize));
  if (records == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN k = 0; k < count; ++k) {
    // Only the bodies are kept, so the copy steps by recordSize where the table steps by stride.
    MemCopy(records + k * recordSize, Table + kRangeTableHeaderSize + k * stride + kRangeRecordPrefix, recordSize);
  }
  gImageSecurity.RangeTable.Records = records;
  gImageSecurity.RangeTable.End = records + count * recordSize;
  gImageSecurity.RangeTable.RecordSize = recordSize;
  return EFI_SUCCESS;
}

// Later drivers find the table where this driver looked first.
void PublishHob(const UINT8* Hob) {
  const UINT16 hobLength = ReadUnaligned16(Hob + 2);
  // InstallConfigurationTable keeps this pointer, so the memory may be freed only when the
  // installation fails.
  void* copy = PoolAllocCopy(EfiRuntimeServicesData, hobLength, Hob);
  if (copy == nullptr) return;  // not published; this driver has its records all the same
  if (EFI_ERROR(gBS->InstallConfigurationTable(GuidArg(FirmwareRangeTableGuid), copy))) (void)gBS->FreePool(copy);
}

const UINT8* NextRecord(const UINT8* Record) {
  const FirmwareRangeTable& table = gImageSecurity.RangeTable;
  const UINT8* next = Record + table.RecordSize;
  return next < table.End ? next : nullptr;
}

const UINT8* FirstRecord() {
  const FirmwareRangeTable& table = gImageSecurity.RangeTable;
  return table.Records != nullptr && table.Records < table.End ? table.Records : nullptr;
}

}  // namespace

void ImportFirmwareRangeTable() {
  void* published = nullptr;
  if (!EFI_ERROR(FindConfigTable(&FirmwareRangeTableGuid, &published)) && published != nullptr) {
    (void)CopyRecords(static_cast<const UINT8*>(published));  // published already: nothing more to do
    // The HOB is not consulted even when that copy failed.
    return;
  }
  const auto* hob = reinterpret_cast<const UINT8*>(HobFindGuid(&FirmwareRangeTableGuid));
  if (hob == nullptr) return;  // no table: trust comes only from parent volumes
  if (EFI_ERROR(CopyRecords(hob))) return;
  PublishHob(hob);
}

const UINT8* FindRangeRecordByName(const EFI_GUID* Name) {
  for (const UINT8* record = FirstRecord(); record != nullptr; record = NextRecord(record)) {
    if (MemCompare(record + kRangeRecordNameOffset, Name, sizeof(EFI_GUID)) == 0) return record;
  }
  return nullptr;
}

const UINT8* FindRangeRecordByAddress(UINT64 Address) {
  for (const UINT8* record = FirstRecord(); record != nullptr; record = NextRecord(record)) {
    const UINT64 base = ReadUnaligned64(record + kRangeRecordBaseOffset);
    const UINT64 size = ReadUnaligned32(record + kRangeRecordSizeOffset);
    // Testing base first keeps the subtraction from wrapping, and comparing the distance avoids
    // base + size, which could overflow. The first match in table order wins.
    if (base <= Address && Address - base <= size) return record;  // the upper end included
  }
  return nullptr;
}

bool RangeRecordIsSigned(const UINT8* Record) {
  return (ReadUnaligned32(Record + kRangeRecordAttributesOffset) & RangeSigned) != 0;
}
