/*
 * Turns a BoardMachine description into a simulator machine that carries the driver image in a
 * firmware volume, and answers questions about what a boot on it left behind. WholeBootMachine
 * does the building and the BoardBoot constructors hand its result to PhasedBoot. Nothing here
 * starts the boot, so a test can still change the machine or its services before calling Run. The
 * readers look at the simulator's current variable store, image table, pool and log, so their
 * answers depend on whether they are asked before or after Run.
 */
#include "tests/board_config/board_boot.h"

#include <algorithm>

#include "sim/image/image_table.h"
#include "sim/runtime/variable_services.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "support/cpu/calibration.h"
#include "uefi/guids.h"
#include "uefi/protocols/pcd_service.h"

namespace board_test {
namespace {

constexpr EFI_GUID kVolume = {0x0B0A4D10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x11}};
constexpr EFI_GUID kDriverFile = {0x0B0A4D10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x12}};
constexpr char kDriverName[] = "BoardConfigDriver";
constexpr UINT8 kRootPortSidebandPort = 0x80;

// A variable the platform made before the driver runs: volatile ones are made at every boot,
// non-volatile ones start the machine's store.
void Seed(sim::Machine& machine, std::u16string name, const std::optional<StoredVariable>& variable) {
  if (!variable) return;
  if ((variable->attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    // AddNvVariable is given no attributes here, so the described ones are set through the entry
    // it returns.
    sim::AddNvVariable(machine, std::move(name), SetupVariableGuid, variable->data).attributes = variable->attributes;
  } else {
    machine.variables.bootVolatile.push_back(
        {std::move(name), SetupVariableGuid, variable->attributes, variable->data});
  }
}

}  // namespace

sim::Machine WholeBootMachine(const BoardMachine& board, ImageBuild build, std::vector<sim::BootPhase> phases) {
  sim::Machine machine;
  machine.name = "board machine";
  machine.boardType = board.boardType;
  machine.systemTableRevision = board.systemTableRevision;
  machine.bootPhases = std::move(phases);

  DescribeHardware(board, machine.hardware);
  // Without a value the register stays unlisted, which is a different case from one listed as
  // zero: the slot probe cases include both a listed and an unlisted register.
  if (board.sidebandPort80)
    machine.hardware.sidebandRegisters.push_back({kRootPortSidebandPort, 0, *board.sidebandPort80});

  machine.pcds.entries = board.pcds;
  machine.hobs = board.hobs;
  // This HOB carries no data, so its presence is all it can tell the driver.
  if (board.calibrationHob) machine.hobs.push_back({sim::GuidHobSpec{STARTUP_CALIBRATION_HOB_GUID, {}}});
  Seed(machine, u"SetupVolatileData", board.setupVolatileData);
  Seed(machine, u"Setup", board.setup);

  sim::AddDriver(sim::AddFirmwareVolume(machine, kVolume, "DXE volume"), kDriverFile, kDriverName,
                 sim::test::DriverImage(build, kDriverName));
  sim::test::RunImagesOf(machine, build);
  return machine;
}

std::vector<sim::BootPhase> PhasesWithout(sim::BootPhase phase) {
  std::vector<sim::BootPhase> phases = sim::DefaultBootPhases();
  std::erase(phases, phase);
  return phases;
}

BoardBoot::BoardBoot(sim::Machine machine) : PhasedBoot(std::move(machine)) {}

// A machine always has the platform's PcdService: a boot without it loses it before any driver runs.
BoardBoot::BoardBoot(const BoardMachine& board, ImageBuild build, std::vector<sim::BootPhase> phases)
    : BoardBoot(WholeBootMachine(board, build, std::move(phases))) {
  if (board.pcdService) return;
  // UninstallProtocolInterface takes the GUID by address, so the macro's value needs a named
  // object.
  EFI_GUID pcd = PCD_SERVICE_PROTOCOL_GUID;
  sim::ProtocolDatabase& protocols = *Parts().protocols;
  for (EFI_HANDLE handle : protocols.HandlesWith(pcd))
    EXPECT_EQ(protocols.UninstallProtocolInterface(handle, &pcd, protocols.Find(handle, pcd)), EFI_SUCCESS);
}

StoredVariable BoardBoot::Variable(const std::u16string& name) {
  const sim::VariableValue* value = Parts().variables->Find(SetupVariableGuid, name);
  // A missing variable comes back with empty data, so callers that index into the data must check
  // its size or use at().
  if (value == nullptr) return {};
  return {value->attributes, value->data};
}

EFI_HANDLE BoardBoot::Driver() {
  for (const auto& image : Parts().images->All())
    if (image->name == kDriverName) return image->handle;
  return nullptr;
}

std::vector<sim::Allocation> BoardBoot::DriverAllocations() {
  EFI_HANDLE driver = Driver();
  // Before the driver is loaded there is no owner to ask the pool about, and the answer is an
  // empty list.
  return driver != nullptr ? Pool().Outstanding(driver) : std::vector<sim::Allocation>{};
}

std::optional<size_t> BoardBoot::Find(std::string_view category, std::string_view prefix, size_t from,
                                      std::string_view image) const {
  const std::vector<sim::LogEntry>& entries = Log().Entries();
  // An index returned by one search can be passed as `from` to the next, but that same record is
  // then tested again; pass the index plus one to move past it.
  for (size_t i = from; i < entries.size(); ++i)
    if (entries[i].category == category && entries[i].text.starts_with(prefix) &&
        (image.empty() || entries[i].image == image))
      return i;
  return std::nullopt;
}

std::vector<std::string> BoardBoot::DriverRecords(std::string_view category) const {
  std::vector<std::string> texts;
  for (const sim::LogEntry& entry : Log().Entries())
    if (entry.category == category && entry.image == kDriverName) texts.push_back(entry.text);
  return texts;
}

}  // namespace board_test
