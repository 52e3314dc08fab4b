// [[hardware.sideband]]: registers of the PCH sideband window, each port and offset once.
#include <cstdio>
#include <map>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

std::string RegisterName(const SidebandRegisterSpec& r) {
  char text[40];
  std::snprintf(text, sizeof text, "register 0x%02X:0x%04X", r.port, r.offset);
  return text;
}

}  // namespace

void ReadSidebandRegisters(const TableReader& hardware, std::vector<SidebandRegisterSpec>& registers) {
  std::map<UINT32, size_t> seen;  // port << 16 | offset -> index of the entry that gave it
  for (const TableReader& table : hardware.Elements("sideband", kSidebandTable)) {
    SidebandRegisterSpec r;
    r.port = static_cast<UINT8>(table.RequiredUnsigned("port", 0xFF));
    r.offset = static_cast<UINT16>(table.RequiredUnsigned("offset", 0xFFFC));
    if (r.offset % 4 != 0)
      table.Fail("offset", "a register's offset is a multiple of 4 (registers are 32 bits wide), found " +
                               std::to_string(r.offset));
    r.value = static_cast<UINT32>(table.RequiredUnsigned("value", 0xFFFFFFFF));
    const auto [at, added] = seen.emplace(UINT32{r.port} << 16 | r.offset, registers.size());
    if (!added)
      table.FailTable(RegisterName(r) + " is already given by hardware.sideband[" + std::to_string(at->second) + "]");
    registers.push_back(r);
  }
}

}  // namespace sim::scenario
