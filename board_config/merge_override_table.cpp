#include "board_config/override_list.h"
#include "support/primitives/memory.h"
#include "support/primitives/string.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"

namespace {

constexpr UINTN RecordBytes(UINTN Count) { return Count * sizeof(SetupOverrideRecord); }
constexpr UINTN EntryBytes(UINTN Count) { return Count * sizeof(MergedOverrideEntry); }

bool SameVariable(const MergedOverrideEntry& Listed, const SetupOverrideEntry& Tabled) {
  return Str16CompareN(Listed.Name, Tabled.Name, Str16Length(Listed.Name)) == 0 &&
         MemCompare(Listed.Guid, Tabled.Guid, sizeof(EFI_GUID)) == 0;
}

bool ListHolds(const MergedOverrideEntry* List, UINTN Count, const SetupOverrideEntry& Tabled) {
  for (UINTN i = 0; i < Count; ++i) {
    if (SameVariable(List[i], Tabled)) return true;
  }
  return false;
}

// Fills *Entry with Source and pool copies of its name (with the terminator), GUID and records
// (null without records). All or nothing: on failure the copies made are freed again, *Entry is
// not written, and the result is false.
bool CopyEntry(MergedOverrideEntry* Entry, const SetupOverrideEntry& Source) {
  bool hasRecords = OverrideEntryHasRecords(Source);
  auto* name = static_cast<CHAR16*>(PoolAllocCopy((Str16Length(Source.Name) + 1) * sizeof(CHAR16), Source.Name));
  auto* guid = name != nullptr ? static_cast<EFI_GUID*>(PoolAllocCopy(sizeof(EFI_GUID), Source.Guid)) : nullptr;
  SetupOverrideRecord* records = nullptr;
  if (guid != nullptr && hasRecords) {
    records = static_cast<SetupOverrideRecord*>(PoolAllocCopy(RecordBytes(Source.Count), Source.Records));
  }
  if (guid == nullptr || (hasRecords && records == nullptr)) {
    if (guid != nullptr) gBS->FreePool(guid);
    if (name != nullptr) gBS->FreePool(name);
    return false;
  }
  *Entry = {name, guid, Source.Size, records, hasRecords ? Source.Count : 0};
  return true;
}

// An empty list becomes a deep copy of the table; on failure it stays empty.
void CopyTable(MergedOverrideEntry** List, UINTN* Count, const SetupOverrideEntry* Table, UINTN EntryCount) {
  if (*List != nullptr) gBS->FreePool(*List);  // the array of a list without entries
  *List = nullptr;
  *Count = 0;
  auto* entries = static_cast<MergedOverrideEntry*>(PoolAlloc(EntryBytes(EntryCount)));
  if (entries == nullptr) return;
  for (UINTN copied = 0; copied < EntryCount; ++copied) {
    if (!CopyEntry(&entries[copied], Table[copied])) {
      FreeOverrideList(&entries, &copied);
      return;
    }
  }
  *List = entries;
  *Count = EntryCount;
}

// Merges the records of a table entry into the list entry of its variable. False when an
// allocation failed; a failed grow frees the entry's records and leaves it without any.
bool MergeRecords(MergedOverrideEntry& Listed, const SetupOverrideEntry& Tabled) {
  if (!OverrideEntryHasRecords(Listed)) {
    auto* copy = static_cast<SetupOverrideRecord*>(PoolAllocCopy(RecordBytes(Tabled.Count), Tabled.Records));
    if (copy == nullptr) return false;
    Listed.Records = copy;
    Listed.Count = Tabled.Count;
    return true;
  }

  UINTN held = Listed.Count;
  UINTN room = held + Tabled.Count;
  auto* records = static_cast<SetupOverrideRecord*>(PoolRealloc(RecordBytes(held), RecordBytes(room), Listed.Records));
  if (records == nullptr) {
    gBS->FreePool(Listed.Records);
    Listed.Records = nullptr;
    Listed.Count = 0;
    return false;
  }
  UINTN appended = 0;
  for (UINTN t = 0; t < Tabled.Count; ++t) {
    const SetupOverrideRecord& record = Tabled.Records[t];
    bool replaced = false;
    for (UINTN h = 0; h < held; ++h) {
      if (records[h].Width != record.Width || records[h].Offset != record.Offset) continue;  // another key
      records[h].Value = record.Value;
      replaced = true;
    }
    if (!replaced) records[held + appended++] = record;
  }
  Listed.Records = records;
  Listed.Count = held + appended;
  if (appended < Tabled.Count) {
    // Not a grow: when the exact array cannot be had, the larger one keeps every record.
    if (void* exact = PoolRealloc(RecordBytes(room), RecordBytes(Listed.Count), records); exact != nullptr) {
      Listed.Records = static_cast<SetupOverrideRecord*>(exact);
    }
  }
  return true;
}

// Updates the variables the list holds. False when an allocation failed.
bool MergeIntoListed(MergedOverrideEntry* List, UINTN Count, const SetupOverrideEntry* Table, UINTN EntryCount) {
  for (UINTN l = 0; l < Count; ++l) {
    for (UINTN t = 0; t < EntryCount; ++t) {
      if (!SameVariable(List[l], Table[t])) continue;    // another variable
      if (!OverrideEntryHasRecords(Table[t])) continue;  // nothing to merge
      if (!MergeRecords(List[l], Table[t])) return false;
    }
  }
  return true;
}

// Adds the variables with records that the list does not hold yet.
void AddNewVariables(MergedOverrideEntry** List, UINTN* Count, const SetupOverrideEntry* Table, UINTN EntryCount) {
  for (UINTN t = 0; t < EntryCount; ++t) {
    if (!OverrideEntryHasRecords(Table[t])) continue;  // an entry without records starts no variable
    if (ListHolds(*List, *Count, Table[t])) continue;  // merged above, or added earlier in this walk
    auto* grown = static_cast<MergedOverrideEntry*>(PoolRealloc(EntryBytes(*Count), EntryBytes(*Count + 1), *List));
    if (grown == nullptr) {
      FreeOverrideList(List, Count);
      return;
    }
    *List = grown;
    if (!CopyEntry(&grown[*Count], Table[t])) return;  // the variable is not added
    ++*Count;
  }
}

}  // namespace

void MergeOverrideTable(MergedOverrideEntry** List, UINTN* Count, const SetupOverrideEntry* Table, UINTN EntryCount) {
  if (List == nullptr || Count == nullptr || Table == nullptr || EntryCount == 0) return;
  if (*List == nullptr || *Count == 0) {
    CopyTable(List, Count, Table, EntryCount);
    return;
  }
  if (!MergeIntoListed(*List, *Count, Table, EntryCount)) return;
  AddNewVariables(List, Count, Table, EntryCount);
}
