// Where the PCH root ports sit.
#include "board_config/slot_presence.h"

// PCI device, sideband port, first root port index of the group
constexpr RootPortGroup kRootPortGroups[] = {
    {28, 0x80, 0}, {28, 0x81, 4}, {29, 0x82, 8}, {29, 0x83, 12}, {27, 0x84, 16}, {27, 0x85, 20},
};
static_assert(sizeof(kRootPortGroups) / sizeof(kRootPortGroups[0]) == kRootPortGroupCount);
