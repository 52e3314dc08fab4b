// The entry point's steps.
#pragma once
#include "uefi/base_types.h"

// The start-up calibration window, skipped once an earlier phase has run it.
void RunCalibrationUnlessDone();

// Arms a capsule run for every installation of CapsuleTriggerProtocol and records ImageHandle.
// The status of CreateEvent or RegisterProtocolNotify when either fails (no run ever happens).
EFI_STATUS ArmCapsuleTrigger(EFI_HANDLE ImageHandle);
