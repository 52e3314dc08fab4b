/*
 * Describes the simulated machine on which the board driver is booted. The caller's facts supply
 * the board type and ID, the silicon IDs and the optional device 20 function 3; the rest is fixed:
 * a host bridge, one root port with an empty slot, zero-filled PCD and setup data, and a firmware
 * volume holding the driver image. Nothing runs here; the finished description is returned.
 */
#include "tools/dxesim/board_machine.h"

#include <string>
#include <vector>

#include "board_config/pcd_tokens.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

constexpr UINT8 kProbedRootPortDevice = 28;
constexpr UINT8 kProbedRootPortFunction = 2;
constexpr UINT8 kRootPortSidebandPort = 0x80;
// One hex digit per root port, lowest first: port 2 has (0x3210 >> 8) & 0xF = 2, which agrees with
// kProbedRootPortFunction.
constexpr UINT32 kRootPortFunctions = 0x00003210;  // root ports 0-3 of device 28 are functions 0-3
constexpr UINT16 kSlotStatus = 0x5A;
constexpr UINT16 kHostBridgeE4 = 0xE4;

sim::PciFunctionSpec Function(UINT8 device, UINT8 function, UINT32 classCode, UINT8 headerType) {
  sim::PciFunctionSpec spec;
  spec.device = device;
  spec.function = function;
  spec.classCode = classCode;
  spec.headerType = headerType;
  return spec;
}

}  // namespace

sim::Machine BoardMachine(const BoardFacts& facts, std::span<const UINT8> driverImage) {
  sim::Machine machine;
  machine.name = "board type " + std::to_string(facts.boardType) + ", board ID " + std::to_string(facts.boardId);
  machine.boardType = facts.boardType;

  sim::HardwareSpec& hw = machine.hardware;
  hw.pchDeviceId = facts.pchDeviceId;
  hw.pchRevisionId = facts.pchRevisionId;
  hw.cpuidLeaf1Eax = facts.cpuidEax;
  sim::PciFunctionSpec hostBridge = Function(0, 0, 0x060000, 0x00);
  // Config bytes are added before the spec is moved into the list, since it must not be relied on
  // afterwards.
  hostBridge.config.push_back({kHostBridgeE4, {0, 0, 0, 0}});
  hw.pciFunctions.push_back(std::move(hostBridge));
  // Header type 0x81 is a PCI-to-PCI bridge (0x01) with the multi-function bit (0x80) set.
  sim::PciFunctionSpec rootPort = Function(kProbedRootPortDevice, kProbedRootPortFunction, 0x060400, 0x81);
  rootPort.config.push_back({kSlotStatus, {0, 0}});  // Presence Detect State clear: no card
  hw.pciFunctions.push_back(std::move(rootPort));
  if (facts.dev20Fn3) hw.pciFunctions.push_back(Function(20, 3, 0x028000, 0x80));
  hw.sidebandRegisters.push_back({kRootPortSidebandPort, 0, kRootPortFunctions});

  machine.pcds.entries.push_back({kPcdBoardId, sim::PcdType::Uint16, facts.boardId, {}});
  machine.pcds.entries.push_back({kPcdPlatformPointer, sim::PcdType::Pointer, 0, std::vector<UINT8>(8)});

  // Lacks the non-volatile attribute, so it is listed apart from Setup, which goes in through
  // AddNvVariable.
  machine.variables.bootVolatile.push_back({u"SetupVolatileData", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                            std::vector<UINT8>(kSetupVolatileDataBytes)});
  sim::AddNvVariable(machine, u"Setup", SetupVariableGuid, std::vector<UINT8>(kSetupBytes));

  sim::FirmwareVolumeSpec& volume = sim::AddFirmwareVolume(machine, kBoardVolume, "DXE volume");
  sim::AddDriver(volume, kBoardDriverFile, "BoardConfigDriver", driverImage);
  return machine;
}

}  // namespace dxesim
