// The start-up calibration window, which an earlier phase may have run already.
#pragma once

// Runs StartupCalibrationWindow unless the HOB list holds the calibration HOB.
void RunCalibrationUnlessDone();
