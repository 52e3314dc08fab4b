/*
 * The result points into the HOB list itself, so it is not the caller's to free.
 */
#include "support/services/hob.h"
#include "support/services/hob_walk.h"

EFI_HOB_GUID_TYPE* HobFindGuid(const EFI_GUID* Guid) { return HobWalkFindGuid(HobListGet(), Guid); }
