/*
 * A null list from HobListGet needs no check here, since the walk answers it with null.
 */
#include "support/cpu/calibration.h"
#include "support/services/hob.h"
#include "support/services/hob_walk.h"

EFI_HOB_GUID_TYPE* HobFindCalibrationGuid() { return HobWalkFindGuid(HobListGet(), &STARTUP_CALIBRATION_HOB_GUID); }
