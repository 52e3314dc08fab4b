// [capsule-platform]: the services around updates that the machine has.
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

void ReadCapsulePlatform(const TableReader& top, CapsulePlatformSpec& platform) {
  const std::optional<TableReader> table = top.SubTable("capsule-platform", kCapsulePlatformTable);
  if (!table) return;
  // A key left out keeps the value `platform` already has, just as a missing table does, so a
  // table with only progress-display leaves the other two settings as they were.
  platform.progressDisplay = table->Bool("progress-display").value_or(platform.progressDisplay);
  platform.devicePathToText = table->Bool("device-path-to-text").value_or(platform.devicePathToText);
  platform.flashUpdateAgent = table->Bool("flash-update-agent").value_or(platform.flashUpdateAgent);
}

}  // namespace sim::scenario
