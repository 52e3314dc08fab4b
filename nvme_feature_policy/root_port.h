// The PCH's PCI Express root ports: four to a PCI device, whose function numbers the board's
// strapping assigns and the PCH reports in a register of the group's sideband port.
#pragma once
#include "uefi/status.h"

struct RootPortRow {
  UINT8 FirstIndex;  // root port index (from 0) of the row's first port
  UINT8 Device;      // PCI device of the row's ports
  UINT8 Port;        // sideband port whose register 0 holds the ports' functions, 4 bits each
};

inline constexpr UINTN ROOT_PORTS_PER_ROW = 4;
inline constexpr UINTN ROOT_PORT_ROW_COUNT = 6;
extern const RootPortRow RootPortTable[ROOT_PORT_ROW_COUNT];

struct RootPortCountRow {
  UINT8 Series;  // PchSeries value
  UINT8 Count;   // root ports of that series
};

inline constexpr UINTN ROOT_PORT_SERIES_COUNT = 2;
extern const RootPortCountRow RootPortCountTable[ROOT_PORT_SERIES_COUNT];

// The PCI device and function of the root port with RootPortIndex (from 0); the function is
// read from the PCH. EFI_INVALID_PARAMETER on unrecognised silicon, for an index at or beyond
// the silicon's number of root ports, or for a null output.
EFI_STATUS RootPortLocation(UINTN RootPortIndex, UINT8* Device, UINT8* Function);
