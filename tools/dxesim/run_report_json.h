// `dxesim run --json`: the whole run as one JSON document, for scripts. Each boot with its log
// records in order (as typed objects), how it ended and the pool memory each image kept; then
// how the run ended, its exit status, the non-volatile variables as the state holds them and
// the scenario's warnings. docs/report.md describes every key; the keys stay stable, a change
// of meaning bumps "version".
//
// Text that is not valid UTF-8 (a driver's own bytes in a record) is written with U+FFFD in
// place of each bad sequence, so the document always parses.
#pragma once
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "sim/core/boot_log.h"
#include "sim/core/boot_report.h"
#include "sim/core/boot_runner.h"
#include "sim/runtime/variable_store.h"

namespace dxesim {

inline constexpr std::string_view kRunReportFormat = "dxesim-run";
inline constexpr int kRunReportVersion = 1;

// The report's pieces, each as docs/report.md shows it.
nlohmann::ordered_json RecordJson(const sim::LogEntry& entry);
nlohmann::ordered_json BootEndJson(const sim::BootReport& report);
nlohmann::ordered_json VariablesJson(const sim::VariableStore& variables);
// "completed", "powered-off", "halted", "boot-limit", "crashed" or "hung".
std::string_view RunOutcomeName(sim::RunOutcome outcome);

struct RunReport {
  std::string_view machine;      // the machine's name
  const sim::RunResult& result;  // with its records kept
  int exitStatus;
  std::span<const std::string> warnings;
};

// Writes the document to `out`, one record a line, and flushes it.
void WriteRunReportJson(std::FILE* out, const RunReport& report);

}  // namespace dxesim
