// The walk shared by the GUID-HOB lookups.
#pragma once
#include "support/services/guid_halves.h"
#include "support/services/hob.h"

// The first GUID-extension HOB from List on named Guid. The list ends at the end-of-list HOB;
// a HOB whose HobLength cannot cover its own header ends it too, since the walk would stall on
// it or step into bytes that are no HOB. A GUID HOB too short for its name is not a match.
inline EFI_HOB_GUID_TYPE* HobWalkFindGuid(EFI_HOB_GENERIC_HEADER* List, const EFI_GUID* Guid) {
  auto* hob = reinterpret_cast<UINT8*>(List);
  if (hob == nullptr) return nullptr;
  for (;;) {
    auto* header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(hob);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && header->HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      auto* guidHob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(hob);
      if (GuidHalvesEqual(&guidHob->Name, Guid)) return guidHob;
    }
    hob += header->HobLength;
  }
}
