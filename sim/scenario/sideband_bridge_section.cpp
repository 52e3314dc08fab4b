// [hardware.sideband-bridge]: how the bridge at 0:31.1 completes its messages, all of them and
// ([[hardware.sideband-bridge.message]]) one by its number.
#include <limits>
#include <map>
#include <string>

#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {
namespace {

// The keys of an outcome the table sets, over `outcome`.
void ReadOutcome(const TableReader& table, SidebandOutcomeSpec& outcome) {
  if (auto v = table.Unsigned("completion-status", 3)) outcome.completionStatus = static_cast<UINT8>(*v);
  if (auto v = table.Unsigned("busy-reads", std::numeric_limits<UINT64>::max())) outcome.busyReads = *v;
  if (auto v = table.Bool("stuck-busy")) outcome.stuckBusy = *v;
}

}  // namespace

void ReadSidebandBridge(const TableReader& hardware, SidebandBridgeSpec& bridge) {
  const std::optional<TableReader> table = hardware.SubTable("sideband-bridge", kSidebandBridgeTable);
  if (!table) return;
  ReadOutcome(*table, bridge.outcome);
  if (auto v = table->Unsigned("busy-reads-at-start", std::numeric_limits<UINT64>::max())) bridge.busyReadsAtStart = *v;
  if (auto v = table->Bool("stuck-busy-at-start")) bridge.stuckBusyAtStart = *v;

  std::map<UINT64, size_t> seen;  // message number -> index of the entry that gave it
  for (const TableReader& entry : table->Elements("message", kSidebandMessageTable)) {
    SidebandMessageOutcomeSpec message;
    message.number = entry.RequiredUnsigned("number", std::numeric_limits<UINT64>::max(), 1);
    message.outcome = bridge.outcome;  // what the entry does not say is as for every message
    ReadOutcome(entry, message.outcome);
    const auto [at, added] = seen.emplace(message.number, bridge.messages.size());
    if (!added)
      entry.FailTable("message " + std::to_string(message.number) + " is already described by " + table->Path() +
                      ".message[" + std::to_string(at->second) + "]");
    bridge.messages.push_back(message);
  }
}

}  // namespace sim::scenario
