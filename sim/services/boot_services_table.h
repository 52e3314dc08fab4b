// The EFI_BOOT_SERVICES table the simulator hands to images. Each slot is an EFIAPI thunk that
// checks its arguments and calls the active boot's component; a component the boot lacks makes
// its services return EFI_UNSUPPORTED. LoadImage, StartImage, Exit and UnloadImage are left
// null for the image services to fill.
//
// GetMemoryMap describes the boot's allocations, one descriptor per memory type; its key changes
// with every allocation and free. ExitBootServices with the current key notifies the
// exit-boot-services group (memory can be neither allocated nor freed meanwhile) and then ends
// the boot services that keep state (memory, events, protocols, configuration tables): from
// then on they answer EFI_UNSUPPORTED and are logged as misuse, and the system table's
// BootServices and console fields are null.
#pragma once
#include "uefi/boot_services.h"

namespace sim {

void FillBootServices(EFI_BOOT_SERVICES& table);

}  // namespace sim
