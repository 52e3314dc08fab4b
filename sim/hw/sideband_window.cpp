#include "sim/hw/sideband_window.h"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

#include "sim/hw/machine_hardware.h"

namespace sim {
namespace {

std::string RegisterName(UINT8 port, UINT16 offset) {
  char text[48];
  std::snprintf(text, sizeof text, "sideband register 0x%02X:0x%04X", port, offset);
  return text;
}

}  // namespace

SidebandWindow::SidebandWindow(std::span<const SidebandRegisterSpec> registers, MachineHardware& hardware)
    : fabric_(hardware.Sideband()) {
  // Every register is checked before the first is set, so a refused list leaves the fabric as it was.
  std::set<UINT32> seen;
  for (const SidebandRegisterSpec& r : registers) {
    if (r.offset % 4 != 0)
      throw std::invalid_argument(RegisterName(r.port, r.offset) + ": a register's offset is a multiple of 4");
    if (!seen.insert(UINT32{r.port} << 16 | r.offset).second)
      throw std::invalid_argument(RegisterName(r.port, r.offset) + " is given twice");
  }
  for (const SidebandRegisterSpec& r : registers) fabric_.SetRegister(r.port, r.offset, r.value);
}

std::optional<UINT32> SidebandWindow::Register(UINT8 port, UINT16 offset) const {
  return fabric_.Register(port, offset);
}

}  // namespace sim
