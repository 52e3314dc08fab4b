// [[capsule-handler]]: handlers the platform installs for capsules of one kind.
#include "sim/scenario/scenario_error.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/status_value.h"

namespace sim::scenario {

// Handlers are appended in the order of their tables.
void ReadCapsuleHandlers(const TableReader& top, CapsulePlatformSpec& platform) {
  for (const TableReader& table : top.Elements("capsule-handler", kCapsuleHandlerTable)) {
    CapsuleHandlerSpec handler;
    handler.capsuleGuid = table.RequiredGuid("guid");
    // Without the key the handler keeps its default status. A name that does not parse is reported
    // again at "status", because the ValueError does not say which key it came from.
    if (auto status = table.String("status")) {
      try {
        handler.status = ParseStatusName(*status);
      } catch (const ValueError& e) {
        table.Fail("status", e.what());
      }
    }
    platform.handlers.push_back(handler);
  }
}

}  // namespace sim::scenario
