// The registers of the PCH sideband window (0xFD000000 | port << 16 | offset) a machine lists,
// put into the sideband fabric of its hardware: each becomes a register of its port's one
// register space, which the window and the sideband bridge's messages both reach. On a port
// without a register space it is a plain register; on a GPIO community's port it is the
// register's starting value, the community's rules still deciding what a write keeps.
//
// The window itself is the fabric's front end, mapped by MachineHardware: every address of it
// without a register reads all ones and ignores writes, as a port without that register answers,
// and an access that spans two registers reaches each of its bytes' own register.
#pragma once
#include <optional>
#include <span>

#include "sim/hw/sideband_fabric.h"
#include "sim/machine/sideband_spec.h"

namespace sim {

class MachineHardware;

class SidebandWindow {
 public:
  static constexpr UINTN kBase = SidebandFabric::kWindowBase;
  static constexpr UINTN kSize = SidebandFabric::kWindowSize;

  static constexpr UINTN Address(UINT8 port, UINT16 offset) { return SidebandFabric::WindowAddress(port, offset); }

  // Sets the registers in the fabric of `hardware`, which must outlive the window. Throws
  // std::invalid_argument for an offset that is not a multiple of 4 or a register given twice,
  // before any register is set.
  SidebandWindow(std::span<const SidebandRegisterSpec> registers, MachineHardware& hardware);
  SidebandWindow(const SidebandWindow&) = delete;
  SidebandWindow& operator=(const SidebandWindow&) = delete;

  // A register's value now, as the window and the messages find it; nothing where the port has
  // no register there.
  std::optional<UINT32> Register(UINT8 port, UINT16 offset) const;

 private:
  SidebandFabric& fabric_;
};

}  // namespace sim
