// Whole boots of BoardConfigDriver and NvmeFeaturePolicyDriver, their real images dispatched from
// one volume and the phases run by the boot manager: the board driver publishes the drive's root
// ports (PCD tokens 442 and 457) once PCI enumeration completes, and the NVMe policy driver reads
// them when the drive's pass-thru protocol appears with the devices. What the drive, the EC and
// the GPIO community recorded, and the log, show what reached the NVMe driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "nvme_feature_policy/pcd_tokens.h"
#include "sim/core/boot_ended.h"
#include "sim/devices/machine_devices.h"
#include "sim/hw/gpio_group_layout.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/nvme_controller.h"
#include "sim/hw/pch_series.h"
#include "sim/machine/machine.h"
#include "sim/pi_services/pcd_store.h"
#include "tests/emulator/image_builds.h"
#include "tests/sim/core/phased_boot.h"
#include "uefi/guids.h"

namespace {

constexpr EFI_GUID kVolume = {0x0E1C2A20, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID kBoardFile = {0x0E1C2A20, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
constexpr EFI_GUID kNvmeFile = {0x0E1C2A20, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
constexpr UINT16 kSeries1Pch = 0x4388, kSeries2Pch = 0xA088;
constexpr UINT8 kGet = sim::NvmeController::kGetFeatures, kSet = sim::NvmeController::kSetFeatures;

// The root ports' function numbers, 4 bits per root port, at offset 0 of each row's sideband
// port: port 0x82 (device 29, indices 8-11) puts index 8 (token 442 = 9) at function 2; port
// 0x84 (device 27, indices 16-19) puts index 16 (token 457 = 17) at function 0.
constexpr UINT32 kDevice29Functions = 0x00001032, kDevice27Functions = 0x00003210;

// The board's two pads on the silicon's chip: group 2 pad 5 is driven when the feature ends off,
// group 3 pad 1 when it ends on.
UINT32 ChipOf(UINT16 pch) { return sim::GpioChipId(sim::PchSeriesOf(pch)); }
UINT32 OffPad(UINT16 pch) { return ChipOf(pch) << 24 | 2u << 16 | 5; }
UINT32 OnPad(UINT16 pch) { return ChipOf(pch) << 24 | 3u << 16 | 1; }

struct HandOffMachine {
  std::optional<UINT64> boardType;  // none: no BoardInfoService, no hooks, no tokens
  UINT16 pch = kSeries1Pch;
  sim::PciNodeSpec rootPort;  // the bridge in front of the drive
  UINT8 feature = 0;          // Setup byte 2439
  UINT8 mode = 0;             // Setup byte 57
  bool driveOn = false;       // the drive's feature 0xD8 at power-on
  bool connectBeforeEnumeration = false;
};

// Both drivers in dispatch order, the board's Setup variables, the pads of PCD tokens 428 and 422,
// the sideband bridge, the root ports' function registers and one NVMe drive.
sim::Machine MakeMachine(const HandOffMachine& m, sim::test::ImageBuild build) {
  sim::Machine machine;
  machine.name = "hand-off machine";
  machine.boardType = m.boardType;
  sim::FirmwareVolumeSpec& volume = sim::AddFirmwareVolume(machine, kVolume, "DXE volume");
  sim::AddDriver(volume, kBoardFile, "BoardConfigDriver", sim::test::DriverImage(build, "BoardConfigDriver"));
  sim::AddDriver(volume, kNvmeFile, "NvmeFeaturePolicyDriver",
                 sim::test::DriverImage(build, "NvmeFeaturePolicyDriver"));
  sim::test::RunImagesOf(machine, build);
  std::vector<UINT8> setup(2996);
  setup[2439] = m.feature;
  setup[57] = m.mode;
  sim::AddNvVariable(machine, u"Setup", SetupVariableGuid, setup).attributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  machine.variables.bootVolatile.push_back(
      {u"SetupVolatileData", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(172)});
  machine.pcds.entries = {{PcdTokenGpioPadFeatureOff, sim::PcdType::Uint32, OffPad(m.pch), {}},
                          {PcdTokenGpioPadFeatureOn, sim::PcdType::Uint32, OnPad(m.pch), {}}};

  sim::HardwareSpec& hw = machine.hardware;
  hw.pchDeviceId = m.pch;
  hw.pciFunctions.push_back({.device = 31, .function = 1, .vendorId = 0x8086, .deviceId = 0x4381});
  hw.sidebandRegisters = {{0x82, 0, kDevice29Functions}, {0x84, 0, kDevice27Functions}};

  sim::PciDeviceSpec drive;
  drive.name = "ssd";
  drive.path.bridges = {m.rootPort};
  drive.bus = 2;
  drive.classCode = 0x010802;
  drive.nvme = sim::NvmeControllerSpec{.featureD8 = m.driveOn};
  machine.pciDevices.push_back(drive);

  if (m.connectBeforeEnumeration) {
    std::vector<sim::BootPhase>& phases = machine.bootPhases;
    std::erase(phases, sim::BootPhase::ConnectDevices);
    phases.insert(std::find(phases.begin(), phases.end(), sim::BootPhase::PciEnumerationComplete),
                  sim::BootPhase::ConnectDevices);
  }
  return machine;
}

// One whole boot, every phase of the machine's list run by the boot manager; the models stay for
// the test to read.
class HandOffBoot : public sim::test::PhasedBoot {
 public:
  HandOffBoot(const HandOffMachine& m, sim::test::ImageBuild build) : PhasedBoot(MakeMachine(m, build)) {
    try {
      result_ = Run();
    } catch (const sim::BootEnded&) {
      ADD_FAILURE() << "the boot ended by a reset or halt";
    }
  }

  const sim::DispatchResult& Result() const { return result_; }
  const sim::NvmeController& Drive() {
    const sim::NvmeController* drive = Parts().devices->FindNvmeController("ssd");
    EXPECT_NE(drive, nullptr);
    return *drive;
  }
  sim::MachineHardware& Hardware() { return *Parts().hardware; }
  sim::PcdStore& Pcds() { return *Parts().pcds; }

  // Where the record of that category, image and text stands in the log; nothing when absent.
  std::optional<size_t> Position(std::string_view category, std::string_view image, std::string_view text) const {
    const auto& entries = Log().Entries();
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const sim::LogEntry& e) {
      return e.category == category && e.image == image && e.text == text;
    });
    if (at == entries.end()) return std::nullopt;
    return static_cast<size_t>(at - entries.begin());
  }

 private:
  sim::DispatchResult result_;
};

std::vector<UINT8> Opcodes(const sim::NvmeController& drive) {
  std::vector<UINT8> opcodes;
  for (const sim::NvmeCommandRecord& r : drive.Commands()) opcodes.push_back(r.Opcode());
  return opcodes;
}

struct HandOffCase {
  const char* name;
  HandOffMachine machine;
  bool selected;
  // For a selected drive: the commands it received, its feature afterwards, the EC's mode byte,
  // the pad driven (token 422's, else token 428's) and its level.
  std::vector<UINT8> commands;
  bool driveAfter = false;
  UINT8 ecData = 0;
  bool onPad = false;
  UINT32 level = 0;
};

class PolicyHandOff : public sim::test::CaseAndBuild<HandOffCase> {};

// The drive appears after PCI enumeration complete, as in the boot manager's own order: the
// tokens the board driver published decide, and a selected drive is aligned with Setup once.
TEST_P(PolicyHandOff, TheBoardsRootPortsDecideWhichDriveIsAligned) {
  const HandOffCase& c = Param();
  const UINT16 pch = c.machine.pch;
  HandOffBoot boot(c.machine, Build());
  EXPECT_EQ(boot.Result().started, 2);
  EXPECT_EQ(boot.Result().failed, 0);
  const std::optional<size_t> published =
      boot.Position("pcd", "BoardConfigDriver", "set8 " + std::to_string(PcdTokenNvmeRootPortFirst) + " = 0x9");
  const bool knownBoard = c.machine.boardType >= 1u && c.machine.boardType <= 3u;  // unset compares below 1
  EXPECT_EQ(published.has_value(), knownBoard);
  // Where the board publishes token 442, the NVMe driver never finds it unset.
  if (published) EXPECT_FALSE(boot.Position("pcd", "NvmeFeaturePolicyDriver", "get8 442: not set, returns 0"));

  const sim::NvmeController& drive = boot.Drive();
  const std::vector<UINT8> commands = Opcodes(drive);
  const std::span<const sim::EcEvent> ec = boot.Hardware().Ec()->Trace();
  const std::span<const sim::SidebandEvent> sideband = boot.Hardware().Sideband().Trace();
  if (!c.selected) {
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(drive.FeatureD8(), c.machine.driveOn);
    EXPECT_TRUE(ec.empty());
    EXPECT_TRUE(sideband.empty());
    for (std::string_view category : {"nvme", "ec", "gpio"}) EXPECT_TRUE(boot.Log().Entries(category).empty());
    return;
  }

  EXPECT_EQ(commands, c.commands);
  EXPECT_EQ(drive.FeatureD8(), c.driveAfter);
  EXPECT_EQ(drive.SavedFeatureD8(), c.driveAfter);
  EXPECT_EQ(std::vector<sim::EcEvent>(ec.begin(), ec.end()),
            (std::vector<sim::EcEvent>{{sim::EcEvent::Kind::Command, 0x0F}, {sim::EcEvent::Kind::Data, c.ecData}}));
  const UINT32 pad = c.onPad ? OnPad(pch) : OffPad(pch);
  const std::optional<sim::GpioPadLocation> where = sim::LocateGpioPad(sim::PchSeriesOf(pch), pad);
  ASSERT_TRUE(where.has_value());
  const UINT32 word0 = where->layout->padConfig + where->pad * sim::kGpioPadConfigBytes;
  ASSERT_EQ(sideband.size(), 1u);  // no lock set: the pad's word alone
  EXPECT_EQ(sideband[0].kind, sim::SidebandEvent::Kind::WindowWrite);
  EXPECT_EQ(sideband[0].port, where->layout->port);
  EXPECT_EQ(sideband[0].offset, word0);
  EXPECT_EQ(boot.Hardware().Sideband().Register(where->layout->port, word0), c.level);

  // In the log: the tokens published first, then the drive's commands, the EC bytes and the pad,
  // each made while the NVMe driver ran.
  const std::vector<sim::LogEntry> nvme = boot.Log().Entries("nvme");
  ASSERT_EQ(nvme.size(), c.commands.size());
  const std::optional<size_t> firstCommand = boot.Position("nvme", "NvmeFeaturePolicyDriver", nvme[0].text);
  ASSERT_TRUE(firstCommand.has_value() && published.has_value());
  EXPECT_LT(*published, *firstCommand);
  for (std::string_view category : {"nvme", "ec", "gpio"})
    for (const sim::LogEntry& e : boot.Log().Entries(category)) EXPECT_EQ(e.image, "NvmeFeaturePolicyDriver") << e.text;
  EXPECT_TRUE(nvme[0].text.starts_with("ssd: Get Features 0xD8")) << nvme[0].text;
  EXPECT_EQ(boot.Log().Entries("ec").size(), 2u);
  EXPECT_EQ(boot.Log().Entries("gpio").size(), 1u);
}

const sim::PciNodeSpec kFirstRootPort{29, 2}, kSecondRootPort{27, 0}, kOtherFunction{29, 0};

const HandOffCase kHandOffCases[] = {
    // Token 442 = 9 on every board type: root port index 8, device 29 with port 0x82's function.
    {"Type3Series1FirstRootPortSwitchesTheDriveOff",
     {.boardType = 3, .pch = kSeries1Pch, .rootPort = kFirstRootPort, .feature = 0, .mode = 1, .driveOn = true},
     true, {kGet, kSet}, false, 0, false, 1},
    {"Type3Series2FirstRootPortSwitchesTheDriveOn",
     {.boardType = 3, .pch = kSeries2Pch, .rootPort = kFirstRootPort, .feature = 1, .mode = 1},
     true, {kGet, kSet}, true, 10, true, 1},
    {"Type1Series2FirstRootPortLeavesADriveThatIsOn",
     {.boardType = 1, .pch = kSeries2Pch, .rootPort = kFirstRootPort, .feature = 1, .mode = 0, .driveOn = true},
     true, {kGet}, true, 4, true, 0},
    {"Type2Series1FirstRootPortSwitchesTheDriveOn",
     {.boardType = 2, .pch = kSeries1Pch, .rootPort = kFirstRootPort, .feature = 1, .mode = 0},
     true, {kGet, kSet}, true, 4, true, 0},
    // Token 457 = 17, board type 3 only: root port index 16, device 27 with port 0x84's function,
    // which series-2 silicon (12 root ports) lacks.
    {"Type3Series1SecondRootPort",
     {.boardType = 3, .pch = kSeries1Pch, .rootPort = kSecondRootPort, .feature = 0, .driveOn = true},
     true, {kGet, kSet}, false, 0, false, 1},
    {"Type3Series2HasNoSecondRootPort", {.boardType = 3, .pch = kSeries2Pch, .rootPort = kSecondRootPort}, false, {}},
    {"Type1PublishesNoSecondRootPort", {.boardType = 1, .pch = kSeries1Pch, .rootPort = kSecondRootPort}, false, {}},
    {"Type2PublishesNoSecondRootPort", {.boardType = 2, .pch = kSeries2Pch, .rootPort = kSecondRootPort}, false, {}},
    // Device 29 with a function other than the one port 0x82 gives index 8.
    {"Type3AnotherRootPortOfDevice29", {.boardType = 3, .pch = kSeries1Pch, .rootPort = kOtherFunction}, false, {}},
    // No board type the board driver knows: no hooks run, both tokens stay unset.
    {"UnknownBoardPublishesNoRootPort", {.boardType = 7, .pch = kSeries1Pch, .rootPort = kFirstRootPort}, false, {}},
    {"NoBoardInfoServicePublishesNoRootPort", {.pch = kSeries2Pch, .rootPort = kFirstRootPort}, false, {}},
};
INSTANTIATE_TEST_SUITE_P(WholeBoot, PolicyHandOff, sim::test::WithEachBuild(testing::ValuesIn(kHandOffCases)),
                         sim::test::NamedWithBuild<HandOffCase>([](const auto& info) {
                           return std::string(info.param.name);
                         }));

// A machine that connects its devices before PCI enumeration completes: the notification for the
// drive runs while both tokens are still unset (read as 0), the drive is not selected, and once
// the board driver publishes them no notification comes for it again.
class PolicyHandOffTooEarly : public sim::test::CaseAndBuild<HandOffMachine> {};

TEST_P(PolicyHandOffTooEarly, ADriveThatAppearsBeforeTheTokensIsNotSelectedNorExaminedAgain) {
  HandOffMachine m = Param();
  m.rootPort = kFirstRootPort;
  m.connectBeforeEnumeration = true;
  m.driveOn = true;  // Setup asks for off: a selected drive would be switched off
  HandOffBoot boot(m, Build());

  const std::optional<size_t> read442 =
      boot.Position("pcd", "NvmeFeaturePolicyDriver", "get8 442: not set, returns 0");
  const std::optional<size_t> read457 =
      boot.Position("pcd", "NvmeFeaturePolicyDriver", "get8 457: not set, returns 0");
  const std::optional<size_t> published = boot.Position("pcd", "BoardConfigDriver", "set8 442 = 0x9");
  ASSERT_TRUE(read442 && read457 && published);
  EXPECT_LT(*read457, *published);
  EXPECT_EQ(boot.Pcds().Value(PcdTokenNvmeRootPortFirst), 9u);  // the board did publish it, too late

  EXPECT_TRUE(boot.Drive().Commands().empty());
  EXPECT_TRUE(boot.Drive().FeatureD8());
  EXPECT_TRUE(boot.Hardware().Ec()->Trace().empty());
  EXPECT_TRUE(boot.Hardware().Sideband().Trace().empty());
  // The one notification that read the tokens was the only one after the drive appeared.
  size_t reads = 0;
  for (const sim::LogEntry& e : boot.Log().Entries("pcd"))
    if (e.image == "NvmeFeaturePolicyDriver" && e.text.starts_with("get8 442")) ++reads;
  EXPECT_EQ(reads, 1u);
}

INSTANTIATE_TEST_SUITE_P(WholeBoot, PolicyHandOffTooEarly,
                         sim::test::WithEachBuild(testing::Values(HandOffMachine{.boardType = 3, .pch = kSeries1Pch},
                                                                  HandOffMachine{.boardType = 1, .pch = kSeries2Pch})),
                         sim::test::NamedWithBuild<HandOffMachine>([](const auto& info) {
                           return "Type" + std::to_string(*info.param.boardType);
                         }));

}  // namespace
