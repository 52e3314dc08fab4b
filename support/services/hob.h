// The hand-off block list that the PEI phase left, found through the configuration table.
#pragma once
#include "uefi/hob.h"

// Start of the HOB list (cached after the first success), or null when it cannot be found.
// Carried by every driver.
EFI_HOB_GENERIC_HEADER* HobListGet();

// The first GUID-extension HOB named Guid, or null. The walk ends at the end-of-list HOB, and
// also at a HOB too short to hold its own header, which would otherwise stall it.
// Carried by ImageSecurityDriver, BoardConfigDriver.
EFI_HOB_GUID_TYPE* HobFindGuid(const EFI_GUID* Guid);

// The same walk for one fixed name, the start-up calibration HOB: the copy carried by drivers
// that look up no other GUID HOB.
// Carried by CapsuleUpdateDriver, NvmeFeaturePolicyDriver.
EFI_HOB_GUID_TYPE* HobFindCalibrationGuid();
