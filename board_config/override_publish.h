// Publishing a merged override list: each variable's records go out through its PCD pair.
#pragma once
#include "board_config/setup_override.h"

// For each entry with records whose name is one of the published variables (compared over the
// entry name's length, GUID not compared): copies its records into a new boot-services data
// pool array, which is never freed, and sets the variable's pointer token to the array and its
// count token to the count (both 64-bit). A failed allocation returns its status at once,
// leaving the variables after it unpublished; otherwise the status of the last allocation
// (EFI_SUCCESS when nothing was published). A null List publishes nothing.
EFI_STATUS PublishOverrides(const MergedOverrideEntry* List, UINTN Count);

// A published variable and its PCD pair.
struct OverridePublication {
  const CHAR16* Name;
  UINTN RecordsToken;
  UINTN CountToken;
};
// Compared in this order.
inline constexpr UINTN kOverridePublicationCount = 5;
extern const OverridePublication kOverridePublications[kOverridePublicationCount];
