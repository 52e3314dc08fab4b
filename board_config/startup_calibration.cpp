#include "board_config/startup_calibration.h"
#include "support/cpu/calibration.h"
#include "support/services/hob.h"

void RunCalibrationUnlessDone() {
  // HobFindGuid finds the HOB list first; without one there is no HOB and the window runs.
  if (HobFindGuid(&STARTUP_CALIBRATION_HOB_GUID) != nullptr) return;  // run before this driver
  StartupCalibrationWindow();
}
