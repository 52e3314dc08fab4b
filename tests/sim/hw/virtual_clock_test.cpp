/*
 * Checks how a virtual clock turns advanced time into a UEFI calendar time and a 24-bit timer
 * count. A test builds the clock from an epoch or the default, moves it with an Advance call and
 * compares what Now or PmTimerCount then returns with values worked out by hand. Bad epochs are
 * expected to fail in the constructor, before a clock exists.
 */
#include "sim/hw/virtual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sim {
namespace {

EFI_TIME At(UINT16 year, UINT8 month, UINT8 day, UINT8 hour = 0, UINT8 minute = 0, UINT8 second = 0,
            UINT32 ns = 0) {
  // The initialisers are positional: the 0 before ns is EFI_TIME's Pad1, and the last two are
  // Daylight and Pad2.
  return EFI_TIME{year, month, day, hour, minute, second, 0, ns, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
}

// TimeZone and Daylight are not compared, so a test that cares about the zone must check it
// separately.
void ExpectTime(const EFI_TIME& got, const EFI_TIME& want) {
  EXPECT_EQ(got.Year, want.Year);
  EXPECT_EQ(got.Month, want.Month);
  EXPECT_EQ(got.Day, want.Day);
  EXPECT_EQ(got.Hour, want.Hour);
  EXPECT_EQ(got.Minute, want.Minute);
  EXPECT_EQ(got.Second, want.Second);
  EXPECT_EQ(got.Nanosecond, want.Nanosecond);
}

TEST(VirtualClock, StartsAtItsEpochAndDefaultsToNewYear2026) {
  VirtualClock clock;
  EXPECT_EQ(clock.Nanoseconds(), 0u);
  EXPECT_EQ(clock.PmTimerCount(), 0u);
  ExpectTime(clock.Now(), At(2026, 1, 1));
  EXPECT_EQ(clock.Now().TimeZone, EFI_UNSPECIFIED_TIMEZONE);
}

TEST(VirtualClock, CalendarCrossesDaysMonthsYearsAndLeapDays) {
  struct Case {
    EFI_TIME epoch;
    UINT64 advanceNs;
    EFI_TIME expected;
  };
  constexpr UINT64 kSecond = 1'000'000'000;
  // The two 366-day cases differ by a day: 2026 has 365 days, so the clock lands on 2 January,
  // while leap year 2028 uses up all 366.
  const Case cases[] = {
      {At(2026, 12, 31, 23, 59, 59), kSecond, At(2027, 1, 1)},
      {At(2028, 2, 28, 23, 59, 59), kSecond, At(2028, 2, 29)},  // leap year
      {At(2027, 2, 28, 23, 59, 59), kSecond, At(2027, 3, 1)},
      {At(2100, 2, 28, 23, 59, 59), kSecond, At(2100, 3, 1)},  // century, not leap
      {At(2000, 2, 28, 23, 59, 59), kSecond, At(2000, 2, 29)},  // 400-year leap
      {At(2026, 4, 30, 12, 0, 0), 12 * 3600 * kSecond, At(2026, 5, 1)},
      {At(2026, 1, 1), 366ull * 86400 * kSecond, At(2027, 1, 2)},
      {At(2028, 1, 1), 366ull * 86400 * kSecond, At(2029, 1, 1)},
      {At(2026, 1, 1, 0, 0, 0, 999'999'999), 1, At(2026, 1, 1, 0, 0, 1, 0)},
      {At(2026, 1, 1), 90 * kSecond + 250, At(2026, 1, 1, 0, 1, 30, 250)},
  };
  for (const Case& c : cases) {
    VirtualClock clock(c.epoch);
    clock.AdvanceNanoseconds(c.advanceNs);
    SCOPED_TRACE(testing::Message() << c.epoch.Year << "-" << int{c.epoch.Month} << "-" << int{c.epoch.Day} << " + "
                                    << c.advanceNs << " ns");
    ExpectTime(clock.Now(), c.expected);
  }
}

TEST(VirtualClock, PmTimerCountsAt3579545HzAndWrapsAt24Bits) {
  VirtualClock clock;
  clock.AdvanceMicroseconds(1'000'000);
  EXPECT_EQ(clock.PmTimerCount(), 3'579'545u);
  // 2^24 ticks are 4.687 s; 2^24 + 5 ticks later the count is 5.
  VirtualClock wrapped;
  // The division rounds down to just before the wanted tick, and the added nanosecond reaches it.
  // A tick lasts about 279 ns, so this cannot run on to the next one.
  const UINT64 ns = ((1ull << 24) + 5) * 1'000'000'000 / VirtualClock::kPmTimerHz + 1;
  wrapped.AdvanceNanoseconds(ns);
  EXPECT_EQ(wrapped.PmTimerCount(), 5u);
}

TEST(VirtualClock, RejectsAnEpochThatIsNoCalendarTime) {
  for (const EFI_TIME& bad : {At(2026, 2, 29), At(2026, 13, 1), At(2026, 0, 1), At(2026, 4, 31),
                              At(2026, 1, 1, 24), At(2026, 1, 1, 0, 0, 0, 1'000'000'000)})
    EXPECT_THROW(VirtualClock{bad}, std::invalid_argument);
}

}  // namespace
}  // namespace sim
