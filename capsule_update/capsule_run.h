// One capsule run: capsules from HOBs, then the backup file of an interrupted update, then, on
// request, the capsule files of the boot device; then the report counters and, for a capsule
// file of a deferred kind, the hand-over to the flash-update agent with a warm reset.
#pragma once
#include "uefi/base_types.h"

// The notification of CapsuleTriggerProtocol's installation; event and context are not used.
void EFIAPI OnCapsuleTrigger(EFI_EVENT Event, void* Context);
