// The machine's one clock: virtual, deterministic time in nanoseconds since the boot started.
// Only the simulation moves it (timer reads, Stall, pause); nothing ever sleeps.
#pragma once
#include "uefi/base_types.h"
#include "uefi/time.h"

namespace sim {

class VirtualClock {
 public:
  static constexpr UINT64 kPmTimerHz = 3'579'545;
  static constexpr EFI_TIME kDefaultEpoch = {2026, 1, 1, 0, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};

  // Throws std::invalid_argument when the epoch is not a valid calendar time.
  explicit VirtualClock(const EFI_TIME& epoch = kDefaultEpoch);

  UINT64 Nanoseconds() const { return nanoseconds_; }
  void AdvanceNanoseconds(UINT64 ns);
  void AdvanceMicroseconds(UINT64 us);
  // The ACPI PM timer: ticks of 3,579,545 Hz since the boot started, low 24 bits.
  UINT32 PmTimerCount() const;
  // Calendar time: the epoch plus the elapsed time (TimeZone and Daylight from the epoch).
  EFI_TIME Now() const;
  const EFI_TIME& Epoch() const { return epoch_; }

 private:
  EFI_TIME epoch_;
  INT64 epochSeconds_;  // seconds of the epoch since 1970-01-01 00:00:00
  UINT64 nanoseconds_ = 0;
};

}  // namespace sim
