/*
 * Finds the root port's PCI function through a sideband register, then reads that function's
 * configuration space.
 */
#include "board_config/slot_presence.h"
#include "platform/hw.h"
#include "support/cpu/silicon.h"

namespace {
constexpr UINTN kProbedRootPort = 2;
constexpr UINTN kSidebandWindowBase = 0xFD000000;
constexpr UINT32 kFunctionMask = 7;
constexpr UINTN kVendorIdOffset = 0x00;
constexpr UINT16 kAbsentVendorId = 0xFFFF;
constexpr UINTN kSlotStatusOffset = 0x5A;  // in the PCI Express capability of these root ports
constexpr UINT16 kPresenceDetectState = 0x40;

// Port 0x80 at offset 0 gives 0xFD800000.
constexpr UINTN SidebandAddress(UINT8 Port, UINTN Offset) { return kSidebandWindowBase | (UINTN{Port} << 16) | Offset; }

bool SeriesKnown(UINT8 Series) { return Series == PCH_SERIES_1 || Series == PCH_SERIES_2; }
}  // namespace

bool SlotCardPresent() {
  if (!SeriesKnown(PchSeries())) return false;
  const RootPortGroup& group = kRootPortGroups[kProbedRootPort / kRootPortsPerGroup];
  UINT32 functions = HwMmioRead32(SidebandAddress(group.SidebandPort, 0));
  // Root port 2 in the group starting at 0 shifts by 8, so a register value of 0x3210 yields
  // function 2.
  UINTN function = (functions >> (4 * (kProbedRootPort - group.FirstIndex))) & kFunctionMask;
  // This must come before the slot status read: an absent function reads as all ones, which would
  // look like a card present.
  if (HwMmioRead16(PciConfigAddress(group.Device, function, kVendorIdOffset)) == kAbsentVendorId) return false;
  return (HwMmioRead16(PciConfigAddress(group.Device, function, kSlotStatusOffset)) & kPresenceDetectState) != 0;
}
