// The modes the drive's feature can end in, as the EC and the board's pads are told them.
#include "nvme_feature_policy/mode_policy.h"

// Feature on, mode set, EC data, pad, level. With the feature off the mode byte plays no part.
constexpr ModePolicyRow ModePolicyTable[] = {
    {FALSE, FALSE, 0, BoardPadFeatureOff, 1},
    {FALSE, TRUE, 0, BoardPadFeatureOff, 1},
    {TRUE, FALSE, 4, BoardPadFeatureOn, 0},
    {TRUE, TRUE, 10, BoardPadFeatureOn, 1},
};
static_assert(sizeof(ModePolicyTable) / sizeof(ModePolicyTable[0]) == MODE_POLICY_ROW_COUNT);
