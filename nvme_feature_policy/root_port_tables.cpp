// Root port groups of the PCH and how many root ports each series has.
#include "nvme_feature_policy/root_port.h"
#include "support/cpu/silicon.h"

// First root port index, PCI device, sideband port; one row per four root ports.
constexpr RootPortRow RootPortTable[] = {
    {0, 28, 0x80}, {4, 28, 0x81}, {8, 29, 0x82}, {12, 29, 0x83}, {16, 27, 0x84}, {20, 27, 0x85},
};
static_assert(sizeof(RootPortTable) / sizeof(RootPortTable[0]) == ROOT_PORT_ROW_COUNT);

// Series, root ports; other silicon has none that this driver knows.
constexpr RootPortCountRow RootPortCountTable[] = {{PCH_SERIES_1, 24}, {PCH_SERIES_2, 12}};
static_assert(sizeof(RootPortCountTable) / sizeof(RootPortCountTable[0]) == ROOT_PORT_SERIES_COUNT);
