// Setup-default overrides: the records a board changes in a Setup variable's defaults, the
// constant tables that hold them and the merged list built from those tables. The consumer that
// applies the records to the variables is outside this driver; it reads them through PCD pairs.
#pragma once
#include "uefi/base_types.h"

// One override: store the low Width bytes (1, 2 or 4) of Value at byte Offset of the
// variable's data. (Width, Offset) is the record's key, unique within one record set.
struct SetupOverrideRecord {
  UINT64 Width;
  UINT64 Offset;
  UINT64 Value;
};
static_assert(sizeof(SetupOverrideRecord) == 24);

// A constant table's entry: one variable and its records (null and 0 when it has none). Size
// is carried along for the consumer; nothing here uses it.
struct SetupOverrideEntry {
  const CHAR16* Name;
  const EFI_GUID* Guid;
  UINT64 Size;
  const SetupOverrideRecord* Records;
  UINT64 Count;
};
static_assert(sizeof(SetupOverrideEntry) == 40);

// An entry of a merged list: the same layout, but every name, GUID and record array is a pool
// copy that the list owns.
struct MergedOverrideEntry {
  CHAR16* Name;
  EFI_GUID* Guid;
  UINT64 Size;
  SetupOverrideRecord* Records;
  UINT64 Count;
};
static_assert(sizeof(MergedOverrideEntry) == sizeof(SetupOverrideEntry));
EFI_ASSERT_OFFSET(MergedOverrideEntry, Guid, __builtin_offsetof(SetupOverrideEntry, Guid));
EFI_ASSERT_OFFSET(MergedOverrideEntry, Size, __builtin_offsetof(SetupOverrideEntry, Size));
EFI_ASSERT_OFFSET(MergedOverrideEntry, Records, __builtin_offsetof(SetupOverrideEntry, Records));
EFI_ASSERT_OFFSET(MergedOverrideEntry, Count, __builtin_offsetof(SetupOverrideEntry, Count));

// A constant override table: its entries and their number.
struct SetupOverrideTable {
  const SetupOverrideEntry* Entries;
  UINTN Count;
};

// Whether an entry has records to merge or publish: a record pointer and a non-zero count.
template <typename Entry>
constexpr bool OverrideEntryHasRecords(const Entry& E) {
  return E.Records != nullptr && E.Count != 0;
}
