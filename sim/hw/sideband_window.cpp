#include "sim/hw/sideband_window.h"

#include <cstdio>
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

// The window's address as the key of the register holding that byte, and the byte's place in it.
UINT32 KeyOf(UINTN address) { return static_cast<UINT32>((address - SidebandWindow::kBase) & ~UINTN{3}); }
unsigned ShiftOf(UINTN address) { return 8 * static_cast<unsigned>(address & 3); }

}  // namespace

SidebandWindow::SidebandWindow(std::span<const SidebandRegisterSpec> registers, MachineHardware& hardware) {
  for (const SidebandRegisterSpec& r : registers) {
    if (r.offset % 4 != 0)
      throw std::invalid_argument(RegisterName(r.port, r.offset) + ": a register's offset is a multiple of 4");
    if (!registers_.emplace(UINT32{r.port} << 16 | r.offset, r.value).second)
      throw std::invalid_argument(RegisterName(r.port, r.offset) + " is given twice");
  }
  hardware.MapMmio(kBase, kSize,
                   MmioDevice{[this](UINTN address, UINT8 width) { return Read(address, width); },
                              [this](UINTN address, UINT8 width, UINT32 value) { Write(address, width, value); }});
}

std::optional<UINT32> SidebandWindow::Register(UINT8 port, UINT16 offset) const {
  auto it = registers_.find(UINT32{port} << 16 | offset);
  if (it == registers_.end()) return std::nullopt;
  return it->second;
}

UINT32 SidebandWindow::Read(UINTN address, UINT8 width) const {
  UINT32 value = 0;
  for (UINT8 i = 0; i < width; ++i) {
    const UINTN at = address + i;
    UINT32 byte = 0xFF;
    if (at - kBase < kSize) {
      if (auto it = registers_.find(KeyOf(at)); it != registers_.end()) byte = (it->second >> ShiftOf(at)) & 0xFF;
    }
    value |= byte << (8 * i);
  }
  return value;
}

void SidebandWindow::Write(UINTN address, UINT8 width, UINT32 value) {
  for (UINT8 i = 0; i < width; ++i) {
    const UINTN at = address + i;
    if (at - kBase >= kSize) continue;  // past the window's end
    auto it = registers_.find(KeyOf(at));
    if (it == registers_.end()) continue;  // no register there: the write is lost
    const unsigned shift = ShiftOf(at);
    it->second = (it->second & ~(UINT32{0xFF} << shift)) | ((value >> (8 * i)) & 0xFF) << shift;
  }
}

}  // namespace sim
