// Equality of the UEFI structs that machine descriptions hold, so that every description struct
// can default its comparison: a machine read from a scenario compares equal to its C++ twin.
#pragma once
#include "uefi/guids.h"
#include "uefi/time.h"

namespace sim {

constexpr bool operator==(const EFI_GUID& left, const EFI_GUID& right) { return GuidEquals(left, right); }

constexpr bool operator==(const EFI_TIME& l, const EFI_TIME& r) {
  return l.Year == r.Year && l.Month == r.Month && l.Day == r.Day && l.Hour == r.Hour && l.Minute == r.Minute &&
         l.Second == r.Second && l.Nanosecond == r.Nanosecond && l.TimeZone == r.TimeZone && l.Daylight == r.Daylight;
}

}  // namespace sim
