// EFI_TIME and EFI_TIME_CAPABILITIES (UEFI 2.10, section 8.3).
#pragma once
#include "uefi/base_types.h"

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
EFI_ASSERT_OFFSET(EFI_TIME, Nanosecond, 8);
EFI_ASSERT_OFFSET(EFI_TIME, TimeZone, 12);

constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};
