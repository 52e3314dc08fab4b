// Where the registers of each GPIO pad group lie: one row per group, in the order that gives
// the group its index in pad identifiers. Series-2 silicon has its own 18 groups; every other
// series has the 19 groups of series 1. Each group lives in the register space of one sideband
// port (its community) and has there:
//   - ownership registers: 4 bits per pad, 8 pads per 32-bit register, the owner in the low two
//     bits of each nibble;
//   - configuration-lock and output-lock registers: 1 bit per pad, 32 pads per register; the
//     registers of one kind 8 bytes apart, the two kinds interleaved;
//   - pad configuration registers: 16 bytes per pad, the output level in bit 0 of the first word.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "uefi/base_types.h"

namespace sim {

struct GpioGroupLayout {
  UINT8 port;
  UINT16 ownership;
  UINT16 configLock;
  UINT16 outputLock;
  UINT16 padConfig;
  UINT16 pads;
};

inline constexpr UINT16 kGpioPadConfigBytes = 16;
inline constexpr UINT32 kGpioPadsPerOwnershipRegister = 8;
inline constexpr UINT32 kGpioPadsPerLockRegister = 32;
inline constexpr UINT32 kGpioLockRegisterStride = 8;  // the registers of one kind; the other kind between them

// The rows of each series (gpio_group_layout_tables.cpp).
extern const GpioGroupLayout kSeries1GpioGroups[19];
extern const GpioGroupLayout kSeries2GpioGroups[18];

// The groups of the silicon of this PCH series (kPchSeries1, kPchSeries2 or any other).
std::span<const GpioGroupLayout> GpioGroupLayouts(UINT8 series);
// The chip identifier of pad identifiers on this silicon: 9 on series 2, 8 on any other.
UINT8 GpioChipId(UINT8 series);

// A pad identifier resolved against the silicon's groups.
struct GpioPadLocation {
  UINT32 group;  // index of the group's row
  const GpioGroupLayout* layout;
  UINT32 pad;  // number within the group
};

// The registers of its group's port that hold one pad's state: the ownership register with its
// nibble, the configuration-lock and output-lock registers with its bit, its first
// configuration word.
struct GpioPadRegisters {
  UINT32 ownership;
  UINT32 ownershipShift;
  UINT32 configLock;
  UINT32 outputLock;
  UINT32 lockBit;
  UINT32 config;
};
GpioPadRegisters RegistersOf(const GpioPadLocation& pad);

// The pad's group and number; nothing for an identifier of another chip, a group the silicon
// lacks or a pad number at or past the group's count (bits outside the fields are ignored).
std::optional<GpioPadLocation> LocateGpioPad(UINT8 series, UINT32 padId);
// Why LocateGpioPad finds nothing for this identifier, in words; empty when it finds the pad.
std::string GpioPadProblem(UINT8 series, UINT32 padId);

}  // namespace sim
