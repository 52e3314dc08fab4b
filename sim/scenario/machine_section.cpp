// [machine]: the machine's name, how many boots one run may take and the phases each boot runs.
#include <limits>

#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// The phases in order, each by its name; a phase may be listed more than once.
std::vector<BootPhase> ReadPhases(const TableReader& table) {
  const toml::node& node = table.Require("boot-phases");
  const toml::array* list = node.as_array();
  if (list == nullptr)
    table.Fail("boot-phases", "expected an array of phase names, found " + std::string(NodeKindName(node)));
  std::vector<BootPhase> phases;
  for (const toml::node& element : *list) {
    const toml::value<std::string>* name = element.as_string();
    if (name == nullptr)
      FailAt(table.Context(), element.source(),
             table.KeyPath("boot-phases") + ": expected a phase name, found " + std::string(NodeKindName(element)));
    const std::optional<BootPhase> phase = BootPhaseNamed(name->get());
    if (!phase) {
      std::vector<std::string_view> names(kBootPhaseNames.begin(), kBootPhaseNames.end());
      FailAt(table.Context(), element.source(),
             table.KeyPath("boot-phases") + ": no phase \"" + name->get() + "\"; did you mean \"" +
                 std::string(NearestName(name->get(), names)) + "\"?");
    }
    phases.push_back(*phase);
  }
  return phases;
}

}  // namespace

void ReadMachineTable(const TableReader& top, Machine& machine) {
  const std::optional<TableReader> table = top.SubTable("machine", kMachineTable);
  if (!table) return;
  if (auto name = table->String("name")) machine.name = *name;
  if (auto limit = table->Unsigned("boot-limit", std::numeric_limits<int>::max(), 1))
    machine.bootLimit = static_cast<int>(*limit);
  if (table->Has("boot-phases")) machine.bootPhases = ReadPhases(*table);
}

}  // namespace sim::scenario
