// The start-up calibration window, skipped once an earlier phase has run it.
#include "nvme_feature_policy/startup.h"
#include "support/cpu/calibration.h"
#include "support/services/hob.h"

void RunCalibrationUnlessDone() {
  // The search finds the HOB list first; without one there is no HOB and the window runs.
  if (HobFindCalibrationGuid() == nullptr) StartupCalibrationWindow();
}
