// Choosing the silicon's GPIO groups and resolving pad identifiers against them.
#include "sim/hw/gpio_group_layout.h"

#include <cstdio>

#include "sim/hw/pch_series.h"
#include "sim/runtime/hex_text.h"

namespace sim {

namespace {

struct PadFields {
  UINT32 chip, group, pad;
};
// Bits 9 to 15, 21 to 23 and 28 to 31 are dropped. For example, 0x09020005 splits into chip 9,
// group 2, pad 5.
PadFields FieldsOf(UINT32 padId) { return {(padId >> 24) & 0xF, (padId >> 16) & 0x1F, padId & 0x1FF}; }

}  // namespace

std::span<const GpioGroupLayout> GpioGroupLayouts(UINT8 series) {
  if (series == kPchSeries2) return kSeries2GpioGroups;
  return kSeries1GpioGroups;
}

UINT8 GpioChipId(UINT8 series) { return series == kPchSeries2 ? 9 : 8; }

std::optional<GpioPadLocation> LocateGpioPad(UINT8 series, UINT32 padId) {
  const PadFields f = FieldsOf(padId);
  const std::span<const GpioGroupLayout> groups = GpioGroupLayouts(series);
  // The group test has to come before the pad test, because the pad test indexes the table with
  // the group number.
  if (f.chip != GpioChipId(series) || f.group >= groups.size() || f.pad >= groups[f.group].pads) return std::nullopt;
  return GpioPadLocation{f.group, &groups[f.group], f.pad};
}

// The layout pointer must not be null, as in every location LocateGpioPad returns. Pad 37, for
// instance, has its ownership nibble at offset 16 (37 / 8 = 4 registers on) with shift 20, its
// lock bits at offset 8 with mask 1 << 5, and its configuration at offset 592.
GpioPadRegisters RegistersOf(const GpioPadLocation& pad) {
  const GpioGroupLayout& g = *pad.layout;
  const UINT32 lockRegister = pad.pad / kGpioPadsPerLockRegister * kGpioLockRegisterStride;
  return {g.ownership + pad.pad / kGpioPadsPerOwnershipRegister * 4,
          pad.pad % kGpioPadsPerOwnershipRegister * 4,
          g.configLock + lockRegister,
          g.outputLock + lockRegister,
          UINT32{1} << (pad.pad % kGpioPadsPerLockRegister),
          g.padConfig + pad.pad * kGpioPadConfigBytes};
}

// Makes the tests of LocateGpioPad in the same order, so the text names the first one that fails.
// A change to the tests there must be made here too, or the two will disagree.
std::string GpioPadProblem(UINT8 series, UINT32 padId) {
  const PadFields f = FieldsOf(padId);
  const std::span<const GpioGroupLayout> groups = GpioGroupLayouts(series);
  const std::string silicon = series == kPchSeries2 ? "series-2 silicon" : "this silicon";
  if (f.chip != GpioChipId(series))
    return "pad " + HexText(padId, 8) + " has chip " + std::to_string(f.chip) + ", but pads of " + silicon + " have chip " +
           std::to_string(GpioChipId(series));
  if (f.group >= groups.size())
    return "pad " + HexText(padId, 8) + " names group " + std::to_string(f.group) + ", but " + silicon + " has " +
           std::to_string(groups.size()) + " groups";
  if (f.pad >= groups[f.group].pads)
    return "pad " + HexText(padId, 8) + " has number " + std::to_string(f.pad) + ", but group " + std::to_string(f.group) +
           " of " + silicon + " has " + std::to_string(groups[f.group].pads) + " pads";
  return {};
}

}  // namespace sim
