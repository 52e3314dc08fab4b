// The start-up steps of NvmeFeaturePolicyDriver that follow recording the system table.
#pragma once
#include "uefi/base_types.h"

// Runs the start-up calibration window unless the HOB list holds the calibration HOB (a
// missing HOB list counts as no HOB).
void RunCalibrationUnlessDone();
