// [hardware.embedded-controller]: the board's EC on ports 0x62/0x66, its pace and its faults.
#include <limits>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

// Overlays the table's keys on a controller that already holds its defaults: without the table
// nothing changes, and a missing key leaves its field alone. Each condition tests whether the key
// was given, not its value, so an explicit false or 0 is still stored.
void ReadEmbeddedController(const TableReader& hardware, EmbeddedControllerSpec& controller) {
  const std::optional<TableReader> table = hardware.SubTable("embedded-controller", kEmbeddedControllerTable);
  if (!table) return;
  constexpr UINT64 kMax = std::numeric_limits<UINT64>::max();
  if (auto v = table->Bool("present")) controller.present = *v;
  if (auto v = table->Unsigned("pending-output-bytes", kMax)) controller.pendingOutputBytes = *v;
  if (auto v = table->Bool("output-stuck")) controller.outputStuck = *v;
  if (auto v = table->Unsigned("status-reads-to-take-byte", kMax)) controller.statusReadsToTakeByte = *v;
  if (auto v = table->Bool("input-full-at-start")) controller.inputFullAtStart = *v;
  if (auto v = table->Bool("input-stuck")) controller.inputStuck = *v;
}

}  // namespace sim::scenario
