/*
 * Gives a sideband port the registers of its pad groups and decides which of their bits a write
 * may change. The constructor records the port's groups and creates their registers; RoleOf then
 * maps an offset back to a group, a kind of register and, for configuration words, a pad.
 * PadWordAt and WritableBits both build on that mapping, and WritableBits reads the locks as they
 * stand at each call.
 */
#include "sim/hw/gpio_community.h"

namespace sim {
namespace {

constexpr UINT32 kOutputLevel = 1;
constexpr UINT32 kWordsPerPad = kGpioPadConfigBytes / 4;

// Rounds up, so a partly filled last register counts: 25 pads at 8 per register give 32 / 8 = 4.
UINT32 RegistersFor(UINT32 pads, UINT32 padsPerRegister) { return (pads + padsPerRegister - 1) / padsPerRegister; }

}  // namespace

GpioCommunity::GpioCommunity(UINT8 port, UINT8 series) : SidebandPortSpace(port), series_(series) {
  const std::span<const GpioGroupLayout> layouts = GpioGroupLayouts(series);
  for (UINT32 index = 0; index < layouts.size(); ++index) {
    const GpioGroupLayout& g = layouts[index];
    if (g.port != port) continue;  // another community's group
    // The index counts through all groups of the series, not just this port's, and becomes the
    // group number in PadId. The layout is kept by pointer, so it must outlive the community.
    groups_.push_back({index, &g, 0});
    for (UINT32 r = 0; r < RegistersFor(g.pads, kGpioPadsPerOwnershipRegister); ++r)
      SetRegister(g.ownership + r * 4, 0);
    for (UINT32 r = 0; r < RegistersFor(g.pads, kGpioPadsPerLockRegister); ++r) {
      SetRegister(g.configLock + r * kGpioLockRegisterStride, 0);
      SetRegister(g.outputLock + r * kGpioLockRegisterStride, 0);
    }
    for (UINT32 w = 0; w < g.pads * kWordsPerPad; ++w) SetRegister(g.padConfig + w * 4, 0);
  }
}

void GpioCommunity::SetUpPad(const GpioPadLocation& location, const GpioPadSpec& pad) {
  const GpioPadRegisters r = RegistersOf(location);
  const UINT32 shift = r.ownershipShift;
  // Replaces only this pad's 4-bit field: with shift 8 and owner 2, 0x111 becomes 0x011 | 0x200 =
  // 0x211.
  SetRegister(r.ownership,
              (Register(r.ownership).value_or(0) & ~(UINT32{0xF} << shift)) | UINT32{pad.owner & 3u} << shift);
  const auto setLock = [&](UINT32 offset, bool locked) {
    const UINT32 now = Register(offset).value_or(0);
    SetRegister(offset, locked ? now | r.lockBit : now & ~r.lockBit);
  };
  setLock(r.configLock, pad.configLock);
  setLock(r.outputLock, pad.outputLock);
  SetRegister(r.config, pad.config);
}

std::optional<GpioCommunity::RegisterRole> GpioCommunity::RoleOf(UINT32 offset) const {
  for (const GpioPadLocation& group : groups_) {
    const GpioGroupLayout& g = *group.layout;
    if (offset >= g.padConfig && offset < g.padConfig + UINT32{g.pads} * kGpioPadConfigBytes) {
      // At 16 bytes per pad, 0x24 into the range is pad 2 (36 / 16) and word 1 (remainder 4, / 4).
      const UINT32 into = offset - g.padConfig;
      return RegisterRole{
          Role::PadConfig, {group.group, &g, into / kGpioPadConfigBytes}, into % kGpioPadConfigBytes / 4};
    }
    if (offset >= g.ownership && offset < g.ownership + RegistersFor(g.pads, kGpioPadsPerOwnershipRegister) * 4)
      return RegisterRole{Role::Ownership, group, 0};
    // Lock registers lie a stride apart, so each is matched by its exact offset, not as a range.
    for (UINT32 r = 0; r < RegistersFor(g.pads, kGpioPadsPerLockRegister); ++r) {
      if (offset == g.configLock + r * kGpioLockRegisterStride) return RegisterRole{Role::ConfigLock, group, 0};
      if (offset == g.outputLock + r * kGpioLockRegisterStride) return RegisterRole{Role::OutputLock, group, 0};
    }
  }
  return std::nullopt;
}

bool GpioCommunity::LockBit(const GpioPadLocation& pad, Role lock) const {
  const GpioPadRegisters r = RegistersOf(pad);
  return (Register(lock == Role::ConfigLock ? r.configLock : r.outputLock).value_or(0) & r.lockBit) != 0;
}

UINT32 GpioCommunity::PadId(const GpioPadLocation& pad) const {
  // Chip id 0x09, group 2 and pad 5 give 0x09020005.
  return UINT32{GpioChipId(series_)} << 24 | pad.group << 16 | pad.pad;
}

std::optional<GpioPadWord> GpioCommunity::PadWordAt(UINT32 offset) const {
  const std::optional<RegisterRole> role = RoleOf(offset);
  if (!role || role->role != Role::PadConfig) return std::nullopt;
  return GpioPadWord{PadId(role->group), role->word};
}

UINT32 GpioCommunity::WritableBits(UINT32 offset, SidebandPath path) const {
  const std::optional<RegisterRole> role = RoleOf(offset);
  if (!role) return 0xFFFFFFFF;  // a register the machine added beside the community's own
  switch (role->role) {
    case Role::Ownership:
      return 0;
    case Role::ConfigLock:
    case Role::OutputLock:
      return path.message && path.opcode == kLockOpcode ? 0xFFFFFFFF : 0;
    case Role::PadConfig: {
      UINT32 writable = 0xFFFFFFFF;
      // For word 0, the configuration lock alone leaves 0x1 writable, the output lock alone
      // 0xFFFFFFFE, and both together 0. Words 1 to 3 depend on the configuration lock only.
      if (LockBit(role->group, Role::ConfigLock)) writable = role->word == 0 ? kOutputLevel : 0;
      if (role->word == 0 && LockBit(role->group, Role::OutputLock)) writable &= ~kOutputLevel;
      return writable;
    }
  }
  return 0xFFFFFFFF;
}

}  // namespace sim
