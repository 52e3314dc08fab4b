// The PCH's GPIO pad groups: for each group, the sideband port of its community, where its
// per-pad registers start in that port's space, and how many pads it has. Each PCH series has
// its own table; GpioTableForSilicon picks the one of the silicon in the machine.
#pragma once
#include "uefi/base_types.h"

// A register-offset column holding this lacks that register.
inline constexpr UINT16 GPIO_NO_REGISTER = 0xFFFF;

struct GpioGroupRow {
  UINT8 Port;               // sideband port of the group's community
  UINT16 OwnershipOffset;   // 4 bits per pad, 8 pads per 32-bit register; owner in the low 2 bits
  UINT16 ConfigLockOffset;  // 1 bit per pad, 32 pads per register; registers of a kind 8 bytes apart
  UINT16 OutputLockOffset;  // as the configuration lock
  UINT16 PadConfigOffset;   // 16 bytes per pad; the output level in bit 0 of the first word
  UINT16 PadCount;
};

// The group table of one PCH series, with the chip identifier its pads carry.
struct GpioSiliconRow {
  UINT8 Series;  // PchSeries value
  UINT8 ChipId;  // bits 24-27 of a pad of this table
  const GpioGroupRow* Groups;
  UINTN GroupCount;
};

inline constexpr UINTN GPIO_SERIES1_GROUP_COUNT = 19;
inline constexpr UINTN GPIO_SERIES2_GROUP_COUNT = 18;
extern const GpioGroupRow GpioGroupsSeries1[GPIO_SERIES1_GROUP_COUNT];
extern const GpioGroupRow GpioGroupsSeries2[GPIO_SERIES2_GROUP_COUNT];

// One row per series; the first row also serves every series not listed.
inline constexpr UINTN GPIO_SILICON_COUNT = 2;
extern const GpioSiliconRow GpioSiliconTable[GPIO_SILICON_COUNT];

// The row of the silicon in the machine (PchSeries, read afresh at each call).
const GpioSiliconRow& GpioTableForSilicon();
