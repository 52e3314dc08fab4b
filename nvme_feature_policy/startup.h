// The start-up steps of NvmeFeaturePolicyDriver that follow recording the system table.
#pragma once
#include "uefi/base_types.h"

// Runs the start-up calibration window unless the HOB list holds the calibration HOB (a
// missing HOB list counts as no HOB).
void RunCalibrationUnlessDone();

// Creates the notification event for EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL installations,
// registers it and signals it once, so that it also takes a controller installed before the
// watch. The event and the registration key go to gNvmePolicy; nothing is registered when the
// event cannot be created.
void WatchNvmePassThru();
