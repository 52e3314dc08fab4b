/*
 * Identifies the chipset and the processor by masking raw ID registers, with small tables mapping
 * the chipset's values. The revision lookup depends on the series lookup, because the same
 * revision ID is translated for series 2 only.
 */
#include "support/cpu/silicon.h"
#include "platform/hw.h"
#include "support/cpu/processor.h"

namespace {
constexpr UINTN kPchDevice = 31;
constexpr UINTN kPchFunction = 0;
constexpr UINTN kDeviceIdOffset = 2;
constexpr UINTN kRevisionIdOffset = 8;
// Drops the low five bits, so device IDs 0xA080 to 0xA09F all match the 0xA080 entry.
constexpr UINT16 kDeviceIdFamilyMask = 0xFFE0;

struct PchFamily {
  UINT16 DeviceId;  // after kDeviceIdFamilyMask
  UINT8 Series;
};
constexpr PchFamily kPchFamilies[] = {{0x4380, PCH_SERIES_1}, {0xA080, PCH_SERIES_2}};

struct RevisionCode {
  UINT8 RevisionId;
  UINT8 Code;
};
// Series 2 revision IDs and the revision codes they stand for; other IDs pass unchanged.
constexpr RevisionCode kSeries2RevisionCodes[] = {
    {0x00, 0xF0}, {0x01, 0xF1}, {0x10, 0x00}, {0x11, 0x01}, {0x20, 0x10},
    {0x21, 0x11}, {0x30, 0x20}, {0x31, 0x21}, {0x40, 0x30}, {0x41, 0x31},
};

// Keeps bits 4-11 and 16-27: EAX 0x000806C1 gives signature 0x000806C0 and stepping 1.
constexpr UINT32 kSignatureMask = 0x0FFF0FF0;
constexpr UINT32 kSteppingMask = 0xF;

UINT32 CpuidLeaf1Eax() {
  UINT32 eax = 0;
  CpuidQuery(1, &eax, nullptr, nullptr, nullptr);
  return eax;
}
}  // namespace

UINT8 PchSeries() {
  UINT16 deviceId = HwMmioRead16(PciConfigAddress(kPchDevice, kPchFunction, kDeviceIdOffset));
  UINT16 family = deviceId & kDeviceIdFamilyMask;
  for (const PchFamily& f : kPchFamilies) {
    if (f.DeviceId == family) return f.Series;
  }
  return PCH_SERIES_UNKNOWN;
}

UINT8 PchRevisionCode() {
  UINT8 revisionId = HwMmioRead8(PciConfigAddress(kPchDevice, kPchFunction, kRevisionIdOffset));
  // ID 0x11 becomes 0x01 on series 2 but stays 0x11 on other silicon.
  if (PchSeries() != PCH_SERIES_2) return revisionId;
  for (const RevisionCode& r : kSeries2RevisionCodes) {
    if (r.RevisionId == revisionId) return r.Code;
  }
  return revisionId;
}

UINT32 CpuSignature() { return CpuidLeaf1Eax() & kSignatureMask; }
UINT32 CpuStepping() { return CpuidLeaf1Eax() & kSteppingMask; }
