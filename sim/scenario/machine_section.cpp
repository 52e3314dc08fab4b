// [machine]: the machine's name, how many boots one run may take, the phases each boot runs,
// the board type its BoardInfoService answers and the revision its system table claims.
#include <algorithm>
#include <limits>

#include "sim/scenario/boot_phase_value.h"
#include "sim/scenario/scenario_error.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// The phases in the order given, each at most once but for those that may repeat.
std::vector<BootPhase> ReadBootPhases(const TableReader& table) {
  const toml::node& node = *table.Find("boot-phases");
  const toml::array* array = node.as_array();
  if (array == nullptr)
    table.Fail("boot-phases", "expected an array of boot phase names, found " + std::string(NodeKindName(node)));
  std::vector<BootPhase> phases;
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    const std::string path = table.KeyPath("boot-phases") + "[" + std::to_string(i) + "]: ";
    if (!element.is_string())
      FailAt(table.Context(), element.source(),
             path + "expected a string, found " + std::string(NodeKindName(element)));
    BootPhase phase{};
    try {
      phase = ParseBootPhaseName(element.as_string()->get());
    } catch (const ValueError& e) {
      FailAt(table.Context(), element.source(), path + e.what());
    }
    if (!BootPhaseMayRepeat(phase) && std::find(phases.begin(), phases.end(), phase) != phases.end())
      FailAt(table.Context(), element.source(),
             path + "\"" + std::string(BootPhaseName(phase)) +
                 "\" is listed already: each phase but pci-enumeration-complete, verification-ready and "
                 "capsule-trigger runs at most once");
    phases.push_back(phase);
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
  if (auto type = table->Unsigned("board-type", std::numeric_limits<UINT64>::max())) machine.boardType = *type;
  if (auto revision = table->Unsigned("system-table-revision", 0xFFFFFFFF))
    machine.systemTableRevision = static_cast<UINT32>(*revision);
  if (table->Has("boot-phases")) machine.bootPhases = ReadBootPhases(*table);
}

}  // namespace sim::scenario
