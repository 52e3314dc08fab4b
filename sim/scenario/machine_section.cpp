// [machine]: the machine's name, how many boots one run may take, the board type its
// BoardInfoService answers and the revision its system table claims.
#include <limits>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

void ReadMachineTable(const TableReader& top, Machine& machine) {
  const std::optional<TableReader> table = top.SubTable("machine", kMachineTable);
  if (!table) return;
  if (auto name = table->String("name")) machine.name = *name;
  if (auto limit = table->Unsigned("boot-limit", std::numeric_limits<int>::max(), 1))
    machine.bootLimit = static_cast<int>(*limit);
  if (auto type = table->Unsigned("board-type", std::numeric_limits<UINT64>::max())) machine.boardType = *type;
  if (auto revision = table->Unsigned("system-table-revision", 0xFFFFFFFF))
    machine.systemTableRevision = static_cast<UINT32>(*revision);
}

}  // namespace sim::scenario
