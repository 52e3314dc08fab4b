/*
 * Checks the values that device tables have in common and reports each problem at the table that
 * holds it. The two classes remember which table took a name or path first, so one instance has to
 * serve all the tables to be compared.
 */
#include "sim/scenario/device_keys.h"

#include <algorithm>

#include "sim/scenario/nearest_name.h"

namespace sim::scenario {

std::string DeviceNames::Read(const TableReader& table) {
  std::string name = table.RequiredString("name");
  if (name.empty()) table.Fail("name", "expected a name, found an empty string");
  const auto [at, added] = owners_.emplace(name, table.Path());
  if (!added) table.Fail("name", "\"" + name + "\" is already the name of " + at->second);
  return name;
}

std::optional<std::string> ReadStoredText(const TableReader& table, std::string_view key) {
  std::optional<std::string> text = table.String(key);
  if (text && text->find('\0') != std::string::npos)
    table.Fail(key, "holds a U+0000, which would end the stored string early");
  return text;
}

std::string ReadController(const TableReader& table, const Machine& machine) {
  std::optional<std::string> name = table.String("controller");
  if (!name) return "";
  // Finds only devices already in the machine, so the PCI devices must be read before any table
  // that names a controller.
  if (std::any_of(machine.pciDevices.begin(), machine.pciDevices.end(),
                  [&](const PciDeviceSpec& device) { return device.name == *name; }))
    return *name;
  std::string problem = "the machine has no PCI device \"" + *name + "\"";
  std::vector<std::string_view> known;
  for (const PciDeviceSpec& device : machine.pciDevices) known.push_back(device.name);
  if (!known.empty()) problem += "; did you mean \"" + std::string(NearestName(*name, known)) + "\"?";
  table.Fail("controller", problem);
}

void DevicePathClaims::Claim(const TableReader& table, const DevicePathBuilder& path) {
  // Paths are compared by their bytes; the text form serves only the message.
  const auto [at, added] = owners_.emplace(path.Path(), table.Path());
  if (!added) table.FailTable(path.Text() + " is already the path of " + at->second);
}

}  // namespace sim::scenario
