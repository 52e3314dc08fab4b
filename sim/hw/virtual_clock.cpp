/*
 * Derives a calendar time and a 24-bit timer count from one nanosecond counter. The constructor
 * checks the epoch and reduces it to seconds since 1970; Now adds the elapsed seconds and converts
 * back through CivilFromDays, the inverse of DaysFromCivil. Only the two Advance methods move the
 * counter.
 */
#include "sim/hw/virtual_clock.h"

#include <stdexcept>
#include <string>

namespace sim {
namespace {

constexpr UINT64 kNsPerSecond = 1'000'000'000;

bool IsLeap(INT64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(INT64 year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must be 1 to 12; CheckEpoch tests it before calling here.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years, March-based years).
INT64 DaysFromCivil(INT64 y, unsigned m, unsigned d) {
  // January and February count to the previous year, which puts the leap day at the very end of a
  // March-based year.
  y -= m <= 2;
  const INT64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<INT64>(doe) - 719468;
}

void CivilFromDays(INT64 z, INT64& y, unsigned& m, unsigned& d) {
  z += 719468;
  const INT64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing: day 1460, the leap day that ends the fourth year,
  // gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<INT64>(yoe) + era * 400 + (m <= 2);
}

void CheckEpoch(const EFI_TIME& t) {
  auto bad = [](const std::string& what) { throw std::invalid_argument("clock epoch: " + what); };
  if (t.Year < 1900 || t.Year > 9999) bad("year " + std::to_string(t.Year) + " outside 1900-9999");
  if (t.Month < 1 || t.Month > 12) bad("month " + std::to_string(t.Month) + " outside 1-12");
  if (t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) bad("day " + std::to_string(t.Day) + " not in its month");
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59) bad("time of day out of range");
  if (t.Nanosecond >= kNsPerSecond) bad("nanosecond out of range");
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -1440 || t.TimeZone > 1440))
    bad("time zone out of range");
}

}  // namespace

VirtualClock::VirtualClock(const EFI_TIME& epoch) : epoch_(epoch) {
  CheckEpoch(epoch);
  epochSeconds_ = DaysFromCivil(epoch.Year, epoch.Month, epoch.Day) * 86400 + epoch.Hour * 3600 +
                  epoch.Minute * 60 + epoch.Second;
}

void VirtualClock::AdvanceNanoseconds(UINT64 ns) {
  // Saturate rather than wrap: time never runs backwards (585 years of virtual time).
  nanoseconds_ = ns > ~nanoseconds_ ? ~UINT64{0} : nanoseconds_ + ns;
}

void VirtualClock::AdvanceMicroseconds(UINT64 us) {
  // A product past 64 bits becomes the maximum instead of wrapping to a short step.
  AdvanceNanoseconds(us > ~UINT64{0} / 1000 ? ~UINT64{0} : us * 1000);
}

UINT32 VirtualClock::PmTimerCount() const {
  // floor(ns * Hz / 1e9) without overflow: whole seconds and the remainder apart.
  const UINT64 ticks = nanoseconds_ / kNsPerSecond * kPmTimerHz + nanoseconds_ % kNsPerSecond * kPmTimerHz / kNsPerSecond;
  // The count returns to 0 after 16,777,216 ticks, about 4.7 seconds.
  return static_cast<UINT32>(ticks & 0xFFFFFF);
}

EFI_TIME VirtualClock::Now() const {
  // The two parts can add up to almost two seconds, so a whole second carries over: 600,000,000 +
  // 700,000,000 leaves 300,000,000 and adds 1 to the seconds.
  const UINT64 nanos = epoch_.Nanosecond + nanoseconds_ % kNsPerSecond;
  const INT64 seconds = epochSeconds_ + static_cast<INT64>(nanoseconds_ / kNsPerSecond + nanos / kNsPerSecond);
  INT64 days = seconds / 86400;
  INT64 rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a step down: -1 second becomes day
  // -1 with 86399 seconds into it.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  INT64 year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);

  EFI_TIME t = epoch_;
  t.Year = static_cast<UINT16>(year);
  t.Month = static_cast<UINT8>(month);
  t.Day = static_cast<UINT8>(day);
  t.Hour = static_cast<UINT8>(rest / 3600);
  t.Minute = static_cast<UINT8>(rest / 60 % 60);
  t.Second = static_cast<UINT8>(rest % 60);
  t.Nanosecond = static_cast<UINT32>(nanos % kNsPerSecond);
  return t;
}

}  // namespace sim
