// The EFI_RUNTIME_SERVICES table the simulator hands to images. Each slot is an EFIAPI thunk
// that reaches the active boot's component: GetTime reads the boot's clock, the variable
// services go to its VariableServices, ResetSystem logs the reset and ends the boot by throwing
// BootEnded (it never returns to its caller). SetTime and every other service return
// EFI_UNSUPPORTED; a boot without clock or variables gets EFI_UNSUPPORTED from their services.
#pragma once
#include "uefi/runtime_services.h"

namespace sim {

// Fills every slot and the header (signature, revision, size, CRC32).
void FillRuntimeServices(EFI_RUNTIME_SERVICES& table);

}  // namespace sim
