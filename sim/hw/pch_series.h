// The PCH series of a device ID (bus 0, device 31, function 0), as the silicon families are
// told apart: the device ID without its low five bits.
#pragma once
#include "uefi/base_types.h"

namespace sim {

inline constexpr UINT8 kPchSeries1 = 1;
inline constexpr UINT8 kPchSeries2 = 2;
inline constexpr UINT8 kPchSeriesUnknown = 0xFF;

constexpr UINT8 PchSeriesOf(UINT16 deviceId) {
  switch (deviceId & 0xFFE0) {
    case 0x4380:
      return kPchSeries1;
    case 0xA080:
      return kPchSeries2;
    default:
      return kPchSeriesUnknown;
  }
}

}  // namespace sim
