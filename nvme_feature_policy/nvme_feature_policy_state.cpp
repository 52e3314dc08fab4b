/*
 * Defines the driver's shared state, with both fields null at first.
 */
#include "nvme_feature_policy/nvme_feature_policy_state.h"

NvmeFeaturePolicyState gNvmePolicy = {nullptr, nullptr};
