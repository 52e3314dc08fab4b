// The start-up calibration window: about 101.7 us with interrupts masked, run by the drivers'
// start-up unless the calibration HOB says it was done.
#pragma once
#include "uefi/base_types.h"

// GUID-extension HOB whose presence skips the window.
inline constexpr EFI_GUID STARTUP_CALIBRATION_HOB_GUID = {0x3FCA54F6, 0xE1A2, 0x4B20, {0xBE, 0x76, 0x92, 0x6B, 0x4B, 0x48, 0xBF, 0xAA}};

// Waits until the PM timer has advanced by at least 364 ticks with interrupts masked, then
// restores the interrupt-enable flag to what it was.
void StartupCalibrationWindow();
