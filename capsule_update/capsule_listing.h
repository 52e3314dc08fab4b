// Listing the capsule directory in the order its files are applied.
#pragma once
#include "uefi/protocols/file.h"

// The directory's entries, sorted (SortEntries), as a pool array of EFI_FILE_INFO pointers that
// ends with a null pointer. "." and hidden or system entries are left out (and freed), and so is
// an entry whose record is too short for its fixed part or whose FileName is empty or does not
// end inside it. A failing Read, or an entry or array slot that cannot be allocated, ends the
// listing with the entries read so far. Null when the array itself cannot be had. The caller
// owns the array and each record.
EFI_FILE_INFO** ListCapsuleFiles(EFI_FILE_PROTOCOL* Directory);
