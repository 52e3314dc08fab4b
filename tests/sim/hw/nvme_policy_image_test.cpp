// The NvmeFeaturePolicyDriver image booted by the dispatcher, as firmware loads it, on the
// simulated parts it drives: NVMe controllers that appear after dispatch, the embedded
// controller, the sideband bridge and the GPIO communities of both PCH series. What the log and
// the models record is what the driver did: the feature commands each drive received, the EC
// bytes, the pad written and the sideband messages around it; the slow and broken parts run
// their bounded waits within seconds of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nvme_feature_policy/pcd_tokens.h"
#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_session.h"
#include "sim/core/dispatcher.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/nvme_controller.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/machine.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/protocol_database.h"
#include "tests/emulator/image_builds.h"
#include "tests/sim/hw/hardware_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/pci_io.h"

namespace sim::test {
namespace {

constexpr EFI_GUID kVolume = {0x0E1C2A10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID kDriverFile = {0x0E1C2A10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
constexpr UINT16 kSeries1Pch = 0x4388, kSeries2Pch = 0xA088;
constexpr UINT8 kRootPortDevice = 29, kRootPortFunction = 2;  // token 442 = 9: root port index 8
constexpr UINT32 kBusyPollLimit = 0x0FFFFFFF;

// The board's two pads: group 2 pad 5 (driven when the feature ends off) and group 3 pad 1
// (when it ends on), with the chip of the silicon; where each one's registers lie.
struct BoardPad {
  UINT32 pad;
  UINT8 port;
  UINT16 outputLock;
  UINT32 lockBit;
  UINT16 word0;
};
BoardPad OffPad(UINT16 pch) {
  return pch == kSeries2Pch ? BoardPad{0x09020005, 0x6E, 0x94, 1u << 5, 0x9A0 + 5 * 16}
                            : BoardPad{0x08020005, 0x6E, 0xA4, 1u << 5, 0x8D0 + 5 * 16};
}
BoardPad OnPad(UINT16 pch) {
  return pch == kSeries2Pch ? BoardPad{0x09030001, 0x69, 0x84, 1u << 1, 0x700 + 1 * 16}
                            : BoardPad{0x08030001, 0x6E, 0xAC, 1u << 1, 0xA70 + 1 * 16};
}

struct PolicyMachine {
  UINT16 pch = kSeries2Pch;
  UINT8 feature = 1;  // Setup byte 2439
  UINT8 mode = 0;     // Setup byte 57
  EmbeddedControllerSpec ec;
  SidebandBridgeSpec bridge;
  std::vector<GpioPadSpec> pads;  // beyond the two board pads in their reset state
};

// PCI I/O with the controller's location alone: all the driver asks of it.
struct LocationOnlyPciIo {
  EFI_PCI_IO_PROTOCOL protocol{};  // first: This points at the whole struct
  UINTN bus = 1, device = 0, function = 0;

  LocationOnlyPciIo() { protocol.GetLocation = &GetLocation; }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function) {
    const auto* self = reinterpret_cast<const LocationOnlyPciIo*>(This);
    if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
    *Segment = 0;
    *Bus = self->bus;
    *Device = self->device;
    *Function = self->function;
    return EFI_SUCCESS;
  }
};

// A drive: the controller model, its PCI I/O and its path PciRoot(0)/Pci(root port)/Pci(0,0).
struct Drive {
  Drive(const NvmeControllerSpec& spec, std::string name, Boot& boot, UINT8 rootDevice, UINT8 rootFunction)
      : controller(spec, std::move(name), boot) {
    // PciRoot(0) (ACPI PNP0A03, UID 0), the root port, the controller at 0.0, the end.
    const std::vector<std::vector<UINT8>> nodes = {
        {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0},
        {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, rootFunction, rootDevice},
        {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 0},
        {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}};
    for (const std::vector<UINT8>& node : nodes) path.insert(path.end(), node.begin(), node.end());
  }
  NvmeController controller;
  LocationOnlyPciIo pciIo;
  std::vector<UINT8> path;
};

class PolicyImageBoot {
 public:
  PolicyImageBoot(const PolicyMachine& m, ImageBuild build) {
    machine_.name = "nvme policy machine";
    AddDriver(AddFirmwareVolume(machine_, kVolume, "volume"), kDriverFile, "NvmeFeaturePolicyDriver",
              DriverImage(build, "NvmeFeaturePolicyDriver"));
    RunImagesOf(machine_, build);
    std::vector<UINT8> setup(2996);
    setup[2439] = m.feature;
    setup[57] = m.mode;
    AddNvVariable(machine_, u"Setup", SetupVariableGuid, setup);
    machine_.pcds.entries = {{PcdTokenNvmeRootPortFirst, PcdType::Uint8, 9, {}},
                             {PcdTokenNvmeRootPortSecond, PcdType::Uint8, 0, {}},
                             {PcdTokenGpioPadFeatureOff, PcdType::Uint32, OffPad(m.pch).pad, {}},
                             {PcdTokenGpioPadFeatureOn, PcdType::Uint32, OnPad(m.pch).pad, {}}};
    HardwareSpec& hw = machine_.hardware;
    hw.pchDeviceId = m.pch;
    AddSidebandBridgeFunction(hw);
    hw.embeddedController = m.ec;
    hw.sidebandBridge = m.bridge;
    hw.gpioPads = m.pads;
    nv_.Seed(machine_.variables.nonVolatile);
    session_ = std::make_unique<BootSession>(machine_, 0, log_, clock_, nv_);
    // The root port function numbers of row 2 (port 0x82): index 8 is function 2.
    Hardware().Sideband().SetRegister(0x82, 0x00, 0x00000002);
    const DispatchResult dispatch = RunDispatcher(*session_);
    EXPECT_EQ(dispatch.started, 1);
    EXPECT_EQ(dispatch.failed, 0);
  }

  // A drive behind the root port at rootDevice:rootFunction appears: its protocols on a new
  // handle, the pass-thru protocol among them, which the driver's watch then sees.
  NvmeController& AddDrive(const NvmeControllerSpec& spec, UINT8 rootDevice = kRootPortDevice,
                           UINT8 rootFunction = kRootPortFunction) {
    drives_.push_back(std::make_unique<Drive>(spec, "nvme " + std::to_string(drives_.size()), session_->GetBoot(),
                                              rootDevice, rootFunction));
    Drive& d = *drives_.back();
    EFI_HANDLE handle = nullptr;
    const ProtocolInterface pairs[] = {{&EFI_DEVICE_PATH_PROTOCOL_GUID, d.path.data()},
                                       {&EFI_PCI_IO_PROTOCOL_GUID, &d.pciIo.protocol},
                                       {&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, d.controller.Interface()}};
    EXPECT_EQ(session_->GetBoot().protocols->InstallMultipleProtocolInterfaces(&handle, pairs), EFI_SUCCESS);
    return d.controller;
  }

  MachineHardware& Hardware() { return *session_->GetBoot().hardware; }
  SidebandFabric& Sideband() { return Hardware().Sideband(); }
  EmbeddedController& Ec() { return *Hardware().Ec(); }
  VirtualClock& Clock() { return clock_; }
  BootLog& Log() { return log_; }

 private:
  Machine machine_;
  BootLog log_;
  VirtualClock clock_;
  VariableStore nv_;
  std::unique_ptr<BootSession> session_;
  std::vector<std::unique_ptr<Drive>> drives_;
};

std::vector<UINT8> Opcodes(const NvmeController& c) {
  std::vector<UINT8> opcodes;
  for (const NvmeCommandRecord& r : c.Commands()) opcodes.push_back(r.Opcode());
  return opcodes;
}

std::vector<EcEvent> EcBytes(EmbeddedController& ec) { return {ec.Trace().begin(), ec.Trace().end()}; }

// Each row of the decision table for a drive behind the designated root port, with another
// drive behind a root port the board does not designate, which is left alone.
struct DecisionCase {
  const char* name;
  UINT8 feature, mode;
  bool driveOn;
  std::vector<UINT8> commands;  // received by the selected drive
  bool driveAfter;
  UINT8 ecData;
  bool onPad;  // the pad driven: token 422's, else token 428's
  UINT32 level;
};

class PolicyDecision : public CaseAndBuild<DecisionCase> {};

TEST_P(PolicyDecision, AlignsTheDriveTellsTheEcAndDrivesThePad) {
  const DecisionCase& c = Param();
  PolicyImageBoot boot({.feature = c.feature, .mode = c.mode}, Build());
  const NvmeController& other = boot.AddDrive({.featureD8 = !c.driveAfter}, 28, 4);
  const NvmeController& drive = boot.AddDrive({.featureD8 = c.driveOn});

  EXPECT_TRUE(other.Commands().empty());
  EXPECT_EQ(Opcodes(drive), c.commands);
  EXPECT_EQ(drive.FeatureD8(), c.driveAfter);
  EXPECT_EQ(EcBytes(boot.Ec()),
            (std::vector<EcEvent>{{EcEvent::Kind::Command, 0x0F}, {EcEvent::Kind::Data, c.ecData}}));
  const BoardPad pad = c.onPad ? OnPad(kSeries2Pch) : OffPad(kSeries2Pch);
  ASSERT_EQ(boot.Sideband().Trace().size(), 1u);  // no lock set: the word alone, no message
  EXPECT_EQ(boot.Sideband().Trace()[0].kind, SidebandEvent::Kind::WindowWrite);
  EXPECT_EQ(boot.Sideband().Trace()[0].offset, pad.word0);
  EXPECT_EQ(boot.Sideband().Register(pad.port, pad.word0), c.level);

  // The log tells the same story, each record made while the driver ran.
  for (std::string_view category : {"nvme", "ec", "gpio"})
    for (const LogEntry& e : boot.Log().Entries(category)) EXPECT_EQ(e.image, "NvmeFeaturePolicyDriver") << e.text;
  EXPECT_EQ(boot.Log().Entries("nvme").size(), c.commands.size());
  EXPECT_EQ(boot.Log().Entries("ec").size(), 2u);
  EXPECT_EQ(boot.Log().Entries("gpio").size(), 1u);
}

const DecisionCase kDecisionCases[] = {
    {"FeatureOffSwitchesTheDriveOff", 0, 7, true, {0x0A, 0x09}, false, 0, false, 1},
    {"FeatureOnModeZeroSwitchesTheDriveOn", 1, 0, false, {0x0A, 0x09}, true, 4, true, 0},
    {"FeatureOnModeSetLeavesADriveThatIsOn", 1, 5, true, {0x0A}, true, 10, true, 1},
};
INSTANTIATE_TEST_SUITE_P(Image, PolicyDecision, WithEachBuild(testing::ValuesIn(kDecisionCases)),
                         NamedWithBuild<DecisionCase>([](const auto& info) { return std::string(info.param.name); }));

// The pad's output lock is released by one lock message and set again by another, with the
// configuration write between them, on either series' register layout.
class PolicyOutputLock : public CaseAndBuild<UINT16> {};

TEST_P(PolicyOutputLock, IsReleasedAroundTheConfigurationWriteAndSetAgain) {
  const BoardPad pad = OffPad(Param());
  PolicyImageBoot boot({.pch = Param(),
                        .feature = 0,
                        .bridge = {.outcome = {.busyReads = 2}},
                        .pads = {{.pad = pad.pad, .outputLock = true, .config = 0x44000200}}},
                       Build());
  (void)boot.AddDrive({});

  const std::span<const SidebandEvent> trace = boot.Sideband().Trace();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0].kind, SidebandEvent::Kind::Message);
  EXPECT_EQ(trace[0].opcode, 0x13);
  EXPECT_EQ(trace[0].port, pad.port);
  EXPECT_EQ(trace[0].offset, pad.outputLock);
  EXPECT_EQ(trace[0].value, 0u);
  EXPECT_EQ(trace[0].completion, 0);
  EXPECT_EQ(trace[1].kind, SidebandEvent::Kind::WindowWrite);
  EXPECT_EQ(trace[1].offset, pad.word0);
  EXPECT_EQ(trace[1].result, SidebandWriteResult::Stored);
  EXPECT_EQ(trace[2].opcode, 0x13);
  EXPECT_EQ(trace[2].offset, pad.outputLock);
  EXPECT_EQ(trace[2].value, pad.lockBit);
  EXPECT_EQ(trace[2].routing, 0xF000);
  EXPECT_EQ(boot.Sideband().Register(pad.port, pad.word0), 0x44000201u);
  EXPECT_EQ(boot.Sideband().Register(pad.port, pad.outputLock), pad.lockBit);
}

INSTANTIATE_TEST_SUITE_P(Image, PolicyOutputLock, WithEachBuild(testing::Values(kSeries1Pch, kSeries2Pch)),
                         NamedWithBuild<UINT16>([](const auto& info) {
                           return info.param == kSeries1Pch ? "Series1" : "Series2";
                         }));

class PolicyImage : public EachBuild {};

TEST_P(PolicyImage, NeverWritesAPadAnotherAgentOwns) {
  PolicyImageBoot boot({.feature = 0, .pads = {{.pad = OffPad(kSeries2Pch).pad, .owner = 1}}}, Build());
  (void)boot.AddDrive({});
  EXPECT_EQ(EcBytes(boot.Ec()).size(), 2u);
  EXPECT_TRUE(boot.Sideband().Trace().empty());
}

// Seconds of real time a bounded wait of the driver takes in this build.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The most real time one bounded wait may take: the emulator reads a port some 25 times slower
// than the host build (about 1.5 s for the EC's, some 10 s under the sanitizers), so the target
// build's waits are held to the minute a test may take.
double WaitBoundSeconds(ImageBuild build) { return build == ImageBuild::Host ? 5.0 : 60.0; }

// An EC that never takes the command: the data byte's wait runs all its 131,072 passes of
// 15 us (about 1.97 s of virtual time, some 7 million port reads, the PM timer's among them)
// before it gives up; the pad is driven all the same.
TEST_P(PolicyImage, TheEcsSlowestFailureRunsItsWholeWaitInSecondsOfRealTime) {
  PolicyImageBoot boot({.feature = 0, .ec = {.inputStuck = true}}, Build());
  const UINT64 startNs = boot.Clock().Nanoseconds();
  const UINT64 startReads = boot.Hardware().PortAccessCount();
  const auto start = std::chrono::steady_clock::now();
  (void)boot.AddDrive({});
  const double seconds = SecondsSince(start);

  EXPECT_EQ(EcBytes(boot.Ec()), (std::vector<EcEvent>{{EcEvent::Kind::Command, 0x0F}}));
  EXPECT_EQ(boot.Ec().StatusReads(), 2u + 131'072u);  // the command's, then the data wait's
  const double waitedSeconds = static_cast<double>(boot.Clock().Nanoseconds() - startNs) / 1e9;
  EXPECT_GT(waitedSeconds, 1.96);
  EXPECT_LT(waitedSeconds, 2.05);  // each 15 us pass waits whole timer ticks, one more than asked
  const UINT64 portReads = boot.Hardware().PortAccessCount() - startReads;
  EXPECT_GT(portReads, 7'000'000u);
  EXPECT_LT(portReads, 7'500'000u);
  EXPECT_EQ(boot.Log().Entries("gpio").size(), 1u);
  EXPECT_LT(seconds, WaitBoundSeconds(Build()));
  std::printf("EC slowest failure: %.2f s of virtual time, %llu port reads, %.2f s of real time\n", waitedSeconds,
              static_cast<unsigned long long>(portReads), seconds);
}

// The slowest EC failure of all: no EC on the ports, which read 0xFF (both buffers full). The
// command's drain runs its 13,108 passes of 10 us and gives up without writing, then the data
// byte's wait runs all its 131,072 passes of 15 us: about 2.1 s of virtual time.
TEST_P(PolicyImage, AMissingEcCostsBothBoundedWaitsInSecondsOfRealTime) {
  PolicyImageBoot boot({.feature = 0, .ec = {.present = false}}, Build());
  const UINT64 startNs = boot.Clock().Nanoseconds();
  const UINT64 startReads = boot.Hardware().PortAccessCount();
  const auto start = std::chrono::steady_clock::now();
  (void)boot.AddDrive({});
  const double seconds = SecondsSince(start);

  const double waitedSeconds = static_cast<double>(boot.Clock().Nanoseconds() - startNs) / 1e9;
  EXPECT_GT(waitedSeconds, 0.131 + 1.966);
  EXPECT_LT(waitedSeconds, 2.2);
  const UINT64 portReads = boot.Hardware().PortAccessCount() - startReads;
  EXPECT_GT(portReads, 7'000'000u);
  EXPECT_TRUE(boot.Log().Entries("ec").empty());  // nothing written
  EXPECT_EQ(boot.Log().Entries("gpio").size(), 1u);
  EXPECT_LT(seconds, WaitBoundSeconds(Build()));
  std::printf("missing EC: %.2f s of virtual time, %llu port reads, %.2f s of real time\n", waitedSeconds,
              static_cast<unsigned long long>(portReads), seconds);
}

// A bridge whose busy bit never clears: each of the two lock messages around the pad's write
// polls the full 268,435,455 reads and times out. The lock was never released, so the write
// leaves the level as it was.
TEST_P(PolicyImage, AStuckSidebandBusyBitRunsBothWaitsInSecondsOfRealTime) {
  const BoardPad pad = OffPad(kSeries2Pch);
  PolicyImageBoot boot(
      {.feature = 0, .bridge = {.stuckBusyAtStart = true}, .pads = {{.pad = pad.pad, .outputLock = true}}},
      ImageBuild::Host);
  const auto start = std::chrono::steady_clock::now();
  (void)boot.AddDrive({});
  const double seconds = SecondsSince(start);

  EXPECT_EQ(boot.Hardware().Bridge()->StatusReads(), 2 * UINT64{kBusyPollLimit});
  EXPECT_EQ(boot.Hardware().Bridge()->MessagesStarted(), 0u);
  const std::span<const SidebandEvent> trace = boot.Sideband().Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].result, SidebandWriteResult::Masked);
  EXPECT_EQ(boot.Sideband().Register(pad.port, pad.word0), 0u);
  EXPECT_LT(seconds, 2 * WaitBoundSeconds(Build()));
  std::printf("stuck busy bit: 2 x %u reads in %.2f s of real time (%.2f ns a read)\n", kBusyPollLimit, seconds,
              seconds * 1e9 / (2.0 * kBusyPollLimit));
}

INSTANTIATE_TEST_SUITE_P(Builds, PolicyImage, ::testing::ValuesIn(kImageBuilds), ImageBuildTestName);

}  // namespace
}  // namespace sim::test
