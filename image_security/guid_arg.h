// The UEFI services take EFI_GUID* for GUIDs they only read; the driver's GUIDs are constants.
#pragma once
#include "uefi/base_types.h"

inline EFI_GUID* GuidArg(const EFI_GUID& Guid) { return const_cast<EFI_GUID*>(&Guid); }
