// Choosing the mode row for the Setup bytes.
#include "nvme_feature_policy/mode_policy.h"

const ModePolicyRow& ModePolicyFor(UINT8 FeatureSetting, UINT8 ModeSetting) {
  BOOLEAN featureOn = FeatureSetting != 0 ? TRUE : FALSE;
  BOOLEAN modeSet = ModeSetting != 0 ? TRUE : FALSE;
  for (const ModePolicyRow& row : ModePolicyTable) {
    if (row.FeatureOn == featureOn && row.ModeSet == modeSet) return row;
  }
  return ModePolicyTable[0];  // not reached: the rows cover every combination
}
