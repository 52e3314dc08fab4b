// [[hardware.gpio-pad]]: GPIO pads that do not start in their reset state. A pad is named by the
// identifier firmware uses, which must name a pad of the machine's silicon.
#include <map>
#include <string>

#include "sim/hw/gpio_group_layout.h"
#include "sim/runtime/hex_text.h"
#include "sim/hw/pch_series.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

UINT16 PchDeviceIdOf(const HardwareSpec& spec) {
  for (const PciFunctionSpec& f : spec.pciFunctions)
    if (f.device == 31 && f.function == 0) return f.deviceId;
  return spec.pchDeviceId;
}

void ReadGpioPads(const TableReader& hardware, HardwareSpec& spec) {
  const UINT8 series = PchSeriesOf(PchDeviceIdOf(spec));
  std::map<UINT32, size_t> seen;  // the pad's fields -> index of the entry that described it
  for (const TableReader& entry : hardware.Elements("gpio-pad", kGpioPadTable)) {
    GpioPadSpec pad;
    pad.pad = static_cast<UINT32>(entry.RequiredUnsigned("pad", 0xFFFFFFFF));
    if (const std::string problem = GpioPadProblem(series, pad.pad); !problem.empty()) entry.Fail("pad", problem);
    if (auto v = entry.Unsigned("owner", 3)) pad.owner = static_cast<UINT8>(*v);
    if (auto v = entry.Bool("config-lock")) pad.configLock = *v;
    if (auto v = entry.Bool("output-lock")) pad.outputLock = *v;
    if (auto v = entry.Unsigned("config", 0xFFFFFFFF)) pad.config = static_cast<UINT32>(*v);
    const auto [at, added] = seen.emplace(pad.pad & 0x0F1F01FF, spec.gpioPads.size());
    if (!added)
      entry.FailTable("pad " + HexText(pad.pad, 8) + " is already described by " + hardware.Path() + ".gpio-pad[" +
                      std::to_string(at->second) + "]");
    spec.gpioPads.push_back(pad);
  }
}

}  // namespace sim::scenario
