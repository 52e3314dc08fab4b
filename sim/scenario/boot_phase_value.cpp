/*
 * Turns a phase name into a BootPhase, or into an error that lists the valid names and suggests
 * the nearest.
 */
#include "sim/scenario/boot_phase_value.h"

#include <string>

#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_error.h"

namespace sim::scenario {

BootPhase ParseBootPhaseName(std::string_view name) {
  if (const std::optional<BootPhase> phase = BootPhaseNamed(name)) return *phase;
  std::string names;
  // The separators read as a sentence: three names become "a, b or c".
  for (size_t i = 0; i < kBootPhaseCount; ++i)
    names += (i == 0 ? "" : i + 1 == kBootPhaseCount ? " or " : ", ") + std::string(kBootPhaseNames[i]);
  throw ValueError("expected a boot phase (" + names + "), found \"" + std::string(name) + "\"; did you mean \"" +
                   std::string(NearestName(name, kBootPhaseNames)) + "\"?");
}

std::optional<BootPhase> ReadBootPhase(const TableReader& table, std::string_view key) {
  const std::optional<std::string> name = table.String(key);
  if (!name) return std::nullopt;
  // ValueError does not know the key, so it is reported again through the table, which does.
  try {
    return ParseBootPhaseName(*name);
  } catch (const ValueError& e) {
    table.Fail(key, e.what());
  }
}

}  // namespace sim::scenario
