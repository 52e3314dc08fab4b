// [[boot-option]]: Boot#### load options naming a file of a disk's partition by its hard-drive
// node, as an operating system's installer writes them; BootOrder lists those that ask for it,
// in the file's order.
#include <stdexcept>

#include "sim/devices/boot_option_builder.h"
#include "sim/scenario/scenario_sections.h"

namespace sim::scenario {

void ReadBootOptions(const TableReader& top, Machine& machine) {
  std::vector<UINT16> order;
  const std::vector<TableReader> options = top.Elements("boot-option", kBootOptionTable);
  for (const TableReader& table : options) {
    BootOptionSpec option;
    option.number = static_cast<UINT16>(table.RequiredUnsigned("number", 0xFFFF));
    option.description = table.String("description").value_or("");
    option.attributes = table.Bool("active").value_or(true) ? LOAD_OPTION_ACTIVE : 0;
    DiskFileBootTarget target;
    target.disk = table.RequiredString("disk");
    target.partition = static_cast<UINT32>(table.Unsigned("partition", 128, 1).value_or(1));
    target.file = table.String("file").value_or("\\EFI\\BOOT\\BOOTX64.EFI");
    target.shortForm = true;
    option.target = target;
    try {
      AddBootOption(machine, option);
    } catch (const std::invalid_argument& e) {
      table.Fail("disk", e.what());
    }
    if (table.Bool("in-boot-order").value_or(true)) order.push_back(option.number);
  }
  if (!order.empty()) SetBootOrder(machine, order);
}

}  // namespace sim::scenario
