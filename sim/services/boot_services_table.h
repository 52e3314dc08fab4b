// The EFI_BOOT_SERVICES table the simulator hands to images. Each slot is an EFIAPI thunk that
// checks its arguments and calls the active boot's component; a component the boot lacks makes
// its services return EFI_UNSUPPORTED. LoadImage, StartImage, Exit and UnloadImage are left
// null for the image services to fill.
#pragma once
#include "uefi/boot_services.h"

namespace sim {

void FillBootServices(EFI_BOOT_SERVICES& table);

}  // namespace sim
