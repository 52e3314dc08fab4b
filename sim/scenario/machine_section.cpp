// [machine]: the machine's name and how many boots one run may take.
#include <limits>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

void ReadMachineTable(const TableReader& top, Machine& machine) {
  const std::optional<TableReader> table = top.SubTable("machine", kMachineTable);
  if (!table) return;
  if (auto name = table->String("name")) machine.name = *name;
  if (auto limit = table->Unsigned("boot-limit", std::numeric_limits<int>::max(), 1))
    machine.bootLimit = static_cast<int>(*limit);
}

}  // namespace sim::scenario
