// A GPIO community of the PCH: the register space of one sideband port holding the ownership,
// lock and pad configuration registers of the pad groups that live there (gpio_group_layout.h).
// Every register of its groups exists and starts at zero (the pad owned by the host, unlocked,
// configuration words of zero) unless the machine sets its pad up otherwise.
//
// The rules firmware meets, as on the silicon:
//   - ownership registers are read-only to firmware;
//   - lock registers change only through a sideband message with the lock opcode (0x13); the
//     window and other messages leave them as they are;
//   - while a pad's output lock is set, its output level (bit 0 of configuration word 0) keeps
//     its value; while its configuration lock is set, every other bit of its configuration
//     words does.
#pragma once
#include <optional>
#include <vector>

#include "sim/hw/gpio_group_layout.h"
#include "sim/hw/sideband_port_space.h"
#include "sim/machine/gpio_pad_spec.h"

namespace sim {

class GpioCommunity : public SidebandPortSpace {
 public:
  static constexpr UINT8 kLockOpcode = 0x13;

  // The community of `port` on silicon of `series`; a port that holds no group has no register.
  GpioCommunity(UINT8 port, UINT8 series);

  bool HoldsGroups() const { return !groups_.empty(); }
  // Sets up one pad of a group of this community as the machine describes it.
  void SetUpPad(const GpioPadLocation& location, const GpioPadSpec& pad);

  std::optional<GpioPadWord> PadWordAt(UINT32 offset) const override;

 protected:
  UINT32 WritableBits(UINT32 offset, SidebandPath path) const override;

 private:
  enum class Role : UINT8 { Ownership, ConfigLock, OutputLock, PadConfig };
  struct RegisterRole {
    Role role;
    GpioPadLocation group;  // its pad: the pad whose word it is (PadConfig), else the group's first
    UINT32 word;            // PadConfig: 0-3
  };
  std::optional<RegisterRole> RoleOf(UINT32 offset) const;
  bool LockBit(const GpioPadLocation& pad, Role lock) const;
  UINT32 PadId(const GpioPadLocation& pad) const;

  UINT8 series_;
  std::vector<GpioPadLocation> groups_;  // the groups of this port, pad 0 of each
};

}  // namespace sim
