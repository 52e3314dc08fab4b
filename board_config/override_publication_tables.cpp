// The variables whose override records are published, and the PCD pair of each.
#include "board_config/override_publish.h"
#include "board_config/pcd_tokens.h"
#include "board_config/setup_variables.h"

// Variable name, records pointer token, record count token
constexpr OverridePublication kOverridePublications[] = {
    {kSetupVariable.Name, kPcdSetupOverrides, kPcdSetupOverrideCount},
    {kSaSetupVariable.Name, kPcdSaSetupOverrides, kPcdSaSetupOverrideCount},
    {kCpuSetupVariable.Name, kPcdCpuSetupOverrides, kPcdCpuSetupOverrideCount},
    {kPchSetupVariable.Name, kPcdPchSetupOverrides, kPcdPchSetupOverrideCount},
    {kMeSetupVariable.Name, kPcdMeSetupOverrides, kPcdMeSetupOverrideCount},
};
static_assert(sizeof(kOverridePublications) / sizeof(kOverridePublications[0]) == kOverridePublicationCount);
