// The merged override list: one entry per variable, built from constant override tables in
// order (later tables win), owning a pool copy of every name, GUID and record array in it.
#pragma once
#include "board_config/setup_override.h"

// Merges Table (EntryCount entries) into the list at *List with *Count entries:
// - an empty list (null, or a count of 0) becomes a deep copy of the table;
// - otherwise each list entry takes the records of the table entries of the same variable (name
//   compared over the list entry's name, and GUID): a record of the same width and offset gets
//   the table's value, any other is appended in table order;
// - then each table entry with records whose variable the list does not hold is added.
// An allocation failure ends the merge at once. What was being grown is then freed and left
// null: the whole list for a failed copy of the first table or a failed grow of the list (count
// 0), an entry's records for a failed grow of them (count 0); a new variable whose copies fail
// is not added. A failed shrink of a grown record array keeps the larger array. Nothing happens
// for a null List, Count or Table.
void MergeOverrideTable(MergedOverrideEntry** List, UINTN* Count, const SetupOverrideEntry* Table, UINTN EntryCount);

// Frees every copy the list owns and the list itself, then sets *List to null and *Count to 0.
void FreeOverrideList(MergedOverrideEntry** List, UINTN* Count);
