// Whether a card sits in the PCI Express slot of PCH root port 2 (the third, from 0).
#pragma once
#include "uefi/base_types.h"

// TRUE when the root port answers and its Slot Status reports Presence Detect State; FALSE on
// silicon of an unknown series, for an absent root port, or an empty slot.
bool SlotCardPresent();

// The PCH root ports in groups of four: the PCI device of a group and the sideband port whose
// register at offset 0 gives each root port's function number (4 bits per root port from the
// group's first).
struct RootPortGroup {
  UINT8 Device;
  UINT8 SidebandPort;
  UINT8 FirstIndex;
};
inline constexpr UINTN kRootPortsPerGroup = 4;
inline constexpr UINTN kRootPortGroupCount = 6;
extern const RootPortGroup kRootPortGroups[kRootPortGroupCount];
