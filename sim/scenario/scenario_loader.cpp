/*
 * Parses TOML text and passes its root table through the section readers, which fill in one
 * Machine in a fixed order. The order carries meaning, because some readers are handed what
 * earlier ones produced. Loading from a file only adds a bounded read in front of the same path.
 */
#include "sim/scenario/scenario_loader.h"

#include "sim/scenario/bounded_file.h"
#include "sim/scenario/printable_text.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/table_reader.h"

namespace sim {
namespace {

// Far above any scenario a person writes, even with data inline.
constexpr size_t kMaxScenarioBytes = 64u << 20;

}  // namespace

LoadedScenario LoadScenarioText(std::string_view text, std::string_view fileName,
                                const ScenarioEnvironment& environment) {
  using namespace scenario;
  LoadedScenario result;
  const std::filesystem::path file(fileName);
  const LoadContext context{std::string(fileName), file.parent_path(), environment, result.warnings};
  toml::table root;
  try {
    root = toml::parse(text, fileName);
  } catch (const toml::parse_error& e) {
    // Turns the parser's own exception into the loader's error, with the position kept.
    FailAt(context, e.source(), std::string(e.description()));
  }
  const TableReader top(context, root, kTopLevel, "");

  Machine& machine = result.machine;
  // The default must come before the [machine] table, which may replace it: "boards/demo.toml"
  // gives "demo".
  machine.name = file.stem().string();
  ReadMachineTable(top, machine);
  ReadHardware(top, machine.hardware);
  ReadFirmwareVolumes(top, machine.firmwareVolumes);
  // Takes the firmware volumes as input, so they are read first.
  ReadHobs(top, machine.firmwareVolumes, machine.hobs);
  ReadPcds(top, machine.pcds);
  ReadVariables(top, machine.variables);
  ReadVolatileVariables(top, machine.variables);
  ReadAllocationFaults(top, machine.allocationFaults);
  ReadCryptoService(top, machine);
  ReadExternalImages(top, machine.externalImages);
  ReadOutside(top, machine.outside);
  // One set of claims spans the PCI, disk and network readers. PCI devices come first; the later
  // two also receive the machine as filled so far.
  DevicePathClaims paths;
  ReadPciDevices(top, machine.pciDevices, paths);
  ReadDisks(top, machine, paths);
  ReadNetworkDevices(top, machine, paths);
  ReadFirmwareLoadFile(top, machine.firmwareLoadFile);
  ReadBootOptions(top, machine);
  ReadFmpDevices(top, machine.capsule);
  ReadCapsuleHandlers(top, machine.capsule);
  ReadCapsulePlatform(top, machine.capsule);
  return result;
}

LoadedScenario LoadScenarioFile(const std::filesystem::path& file, const ScenarioEnvironment& environment) {
  scenario::FileRead read = scenario::ReadBoundedFile(file, kMaxScenarioBytes);
  if (!read.error.empty()) throw ScenarioError(scenario::PrintableText(file.string()), 0, 0, read.error);
  const std::string text(read.bytes.begin(), read.bytes.end());
  return LoadScenarioText(text, file.string(), environment);
}

}  // namespace sim
