// [crypto-service]: whether the machine has the platform's crypto service.
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

void ReadCryptoService(const TableReader& top, Machine& machine) {
  const std::optional<TableReader> table = top.SubTable("crypto-service", kCryptoServiceTable);
  if (!table) return;
  machine.cryptoService = table->Bool("present").value_or(machine.cryptoService);
}

}  // namespace sim::scenario
