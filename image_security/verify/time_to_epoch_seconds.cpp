/*
 * Turns a calendar time into seconds since the start of 1970, taking the fields as they stand:
 * time zone, daylight and nanoseconds play no part.
 */
#include "image_security/verify/signature_database.h"
#include "uefi/status.h"

namespace {

constexpr UINT64 kSecondsPerDay = 86400;

// Days before each month, in a common year and in a leap year.
constexpr UINT16 DaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

bool IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

}  // namespace

EFI_STATUS TimeToEpochSeconds(const EFI_TIME& Time, UINT64* Seconds) {
  *Seconds = 0;
  // Month must be checked before it indexes DaysBeforeMonth below.
  if (Time.Year < 1970 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 || Time.Day > 31 || Time.Hour > 23 ||
      Time.Minute > 59 || Time.Second > 60) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 days = 0;
  for (UINT32 year = 1970; year < Time.Year; ++year) days += IsLeapYear(year) ? 366 : 365;
  // Day counts from 1, so 1 March 2024 adds 60 + 0 to the 19723 days of 1970 to 2023.
  days += DaysBeforeMonth[IsLeapYear(Time.Year) ? 1 : 0][Time.Month - 1] + (Time.Day - 1u);
  *Seconds = days * kSecondsPerDay + 3600ull * Time.Hour + 60ull * Time.Minute + Time.Second;
  return EFI_SUCCESS;
}
