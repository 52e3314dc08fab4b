// [[hardware.sideband]]: registers of the PCH sideband window, each port and offset once, and none
// that holds the state of a pad [[hardware.gpio-pad]] describes: the two would set one register.
#include <cstdio>
#include <map>

#include "sim/hw/gpio_group_layout.h"
#include "sim/runtime/hex_text.h"
#include "sim/hw/pch_series.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

std::string RegisterName(const SidebandRegisterSpec& r) {
  char text[40];
  std::snprintf(text, sizeof text, "register 0x%02X:0x%04X", r.port, r.offset);
  return text;
}

UINT32 RegisterKey(UINT8 port, UINT32 offset) { return UINT32{port} << 16 | offset; }

// Which pad entry sets which register, and as what.
struct PadRegister {
  size_t entry;
  UINT32 pad;
  const char* role;
};

std::map<UINT32, PadRegister> PadRegisters(const HardwareSpec& spec) {
  std::map<UINT32, PadRegister> registers;
  const UINT8 series = PchSeriesOf(PchDeviceIdOf(spec));
  for (size_t i = 0; i < spec.gpioPads.size(); ++i) {
    const UINT32 pad = spec.gpioPads[i].pad;
    const std::optional<GpioPadLocation> location = LocateGpioPad(series, pad);
    if (!location) continue;  // the pad reader refused it already
    const GpioPadRegisters r = RegistersOf(*location);
    const UINT8 port = location->layout->port;
    // A register shared by several listed pads names the first of them.
    registers.emplace(RegisterKey(port, r.ownership), PadRegister{i, pad, "ownership register"});
    registers.emplace(RegisterKey(port, r.configLock), PadRegister{i, pad, "configuration-lock register"});
    registers.emplace(RegisterKey(port, r.outputLock), PadRegister{i, pad, "output-lock register"});
    registers.emplace(RegisterKey(port, r.config), PadRegister{i, pad, "first configuration word"});
  }
  return registers;
}

}  // namespace

void ReadSidebandRegisters(const TableReader& hardware, HardwareSpec& spec) {
  std::vector<SidebandRegisterSpec>& registers = spec.sidebandRegisters;
  const std::map<UINT32, PadRegister> padRegisters = PadRegisters(spec);
  std::map<UINT32, size_t> seen;  // port << 16 | offset -> index of the entry that gave it
  for (const TableReader& table : hardware.Elements("sideband", kSidebandTable)) {
    SidebandRegisterSpec r;
    r.port = static_cast<UINT8>(table.RequiredUnsigned("port", 0xFF));
    r.offset = static_cast<UINT16>(table.RequiredUnsigned("offset", 0xFFFC));
    if (r.offset % 4 != 0)
      table.Fail("offset", "a register's offset is a multiple of 4 (registers are 32 bits wide), found " +
                               std::to_string(r.offset));
    r.value = static_cast<UINT32>(table.RequiredUnsigned("value", 0xFFFFFFFF));
    const auto [at, added] = seen.emplace(RegisterKey(r.port, r.offset), registers.size());
    if (!added)
      table.FailTable(RegisterName(r) + " is already given by hardware.sideband[" + std::to_string(at->second) + "]");
    if (const auto pad = padRegisters.find(RegisterKey(r.port, r.offset)); pad != padRegisters.end())
      table.FailTable(RegisterName(r) + " is already set by " + hardware.Path() + ".gpio-pad[" +
                      std::to_string(pad->second.entry) + "] (the " + pad->second.role + " of pad " +
                      HexText(pad->second.pad, 8) + ")");
    registers.push_back(r);
  }
}

}  // namespace sim::scenario
