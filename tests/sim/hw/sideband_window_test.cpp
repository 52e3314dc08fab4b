// The sideband window as firmware code reads it: listed registers at 0xFD000000 | port << 16 |
// offset, all ones elsewhere, at every access width; and a register a scenario lists as the very
// one the sideband bridge's messages reach, GPIO communities' registers among them.
#include "sim/hw/sideband_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/hw.h"
#include "sim/core/assembled_boot.h"
#include "sim/core/boot.h"
#include "sim/core/boot_builder.h"
#include "sim/hw/gpio_group_layout.h"
#include "sim/runtime/hex_text.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/pch_series.h"
#include "sim/hw/sideband_bridge.h"
#include "sim/hw/virtual_clock.h"
#include "sim/scenario/scenario_loader.h"

namespace sim {
namespace {

constexpr UINTN Sb(UINT8 port, UINT16 offset) { return SidebandWindow::Address(port, offset); }

class SidebandWindowTest : public testing::Test {
 protected:
  void SetUp() override { Build({{0x80, 0, 0x00003210}, {0x80, 4, 0xAABBCCDD}, {0xFF, 0xFFFC, 0x11223344}}); }
  void TearDown() override { PlatformHwOpsSlot = nullptr; }
  void Build(std::vector<SidebandRegisterSpec> registers) {
    window_.reset();
    hardware_ = std::make_unique<MachineHardware>(HardwareSpec{}, clock_);
    window_ = std::make_unique<SidebandWindow>(registers, *hardware_);
    PlatformHwOpsSlot = hardware_->Ops();
  }

  VirtualClock clock_;
  std::unique_ptr<MachineHardware> hardware_;
  std::unique_ptr<SidebandWindow> window_;
};

TEST_F(SidebandWindowTest, ListedRegistersReadTheirValueAtEveryWidth) {
  EXPECT_EQ(Sb(0x80, 0), 0xFD800000u);
  EXPECT_EQ(HwMmioRead32(Sb(0x80, 0)), 0x00003210u);
  EXPECT_EQ(HwMmioRead16(Sb(0x80, 4)), 0xCCDD);
  EXPECT_EQ(HwMmioRead16(Sb(0x80, 6)), 0xAABB);
  EXPECT_EQ(HwMmioRead8(Sb(0x80, 5)), 0xCC);
  EXPECT_EQ(HwMmioRead32(Sb(0xFF, 0xFFFC)), 0x11223344u);  // the window's last register
}

TEST_F(SidebandWindowTest, UnlistedRegistersReadAllOnes) {
  // Ports 0x81-0x85 give root-port function numbers only when the machine lists them.
  for (UINT8 port = 0x81; port <= 0x85; ++port) EXPECT_EQ(HwMmioRead32(Sb(port, 0)), 0xFFFFFFFFu) << int{port};
  EXPECT_EQ(HwMmioRead32(Sb(0x80, 8)), 0xFFFFFFFFu);
  EXPECT_EQ(HwMmioRead16(Sb(0x00, 0)), 0xFFFF);
  EXPECT_EQ(HwMmioRead8(Sb(0x7F, 0)), 0xFF);
}

TEST_F(SidebandWindowTest, AnAccessAcrossRegistersTakesEachByteFromItsOwn) {
  EXPECT_EQ(HwMmioRead32(Sb(0x80, 2)), 0xCCDD0000u);  // 0x0000 of offset 0, then 0xCCDD of offset 4
  EXPECT_EQ(HwMmioRead32(Sb(0x80, 6)), 0xFFFFAABBu);  // into unlisted offset 8
  EXPECT_EQ(HwMmioRead16(Sb(0xFF, 0xFFFF)), 0xFF11);  // past the window's end
}

TEST_F(SidebandWindowTest, WritesChangeListedRegistersByteByByteAndNothingElse) {
  HwMmioWrite8(Sb(0x80, 1), 0x05);
  EXPECT_EQ(window_->Register(0x80, 0), 0x00000510u);
  HwMmioWrite16(Sb(0x80, 6), 0x1234);
  EXPECT_EQ(window_->Register(0x80, 4), 0x1234CCDDu);
  HwMmioWrite32(Sb(0x80, 6), 0x99887766);  // the upper half falls on unlisted offset 8
  EXPECT_EQ(window_->Register(0x80, 4), 0x7766CCDDu);
  EXPECT_EQ(window_->Register(0x80, 8), std::nullopt);
  EXPECT_EQ(HwMmioRead32(Sb(0x80, 8)), 0xFFFFFFFFu);
}

TEST_F(SidebandWindowTest, AMisplacedOrRepeatedRegisterIsRefused) {
  struct Case {
    std::vector<SidebandRegisterSpec> registers;
    std::string message;
  };
  const Case cases[] = {
      {{{0x80, 2, 0}}, "sideband register 0x80:0x0002: a register's offset is a multiple of 4"},
      {{{0x80, 0, 1}, {0x81, 0, 2}, {0x80, 0, 3}}, "sideband register 0x80:0x0000 is given twice"},
  };
  for (const Case& c : cases) {
    try {
      Build(c.registers);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Messages through the bridge's registers, as firmware sends them.
constexpr UINTN kBridgeAddress = SidebandBridge::kConfigBase + 0xD0, kBridgeData = SidebandBridge::kConfigBase + 0xD4,
                kBridgeStatus = SidebandBridge::kStatusAddress;
constexpr UINT8 kPrivateRead = 0x06, kPrivateWrite = 0x07;

// Sends one message and waits for it; the data register afterwards, or nothing when the message
// does not complete with success.
std::optional<UINT32> SendMessage(MachineHardware& hardware, UINT8 port, UINT16 offset, UINT8 opcode, UINT32 data) {
  hardware.MmioWrite(kBridgeAddress, 4, UINT32{port} << 24 | offset);
  hardware.MmioWrite(kBridgeData, 4, data);
  hardware.MmioWrite(kBridgeStatus, 2, UINT32{opcode} << 8 | SidebandBridge::kBusy);
  for (int reads = 0; reads < 100; ++reads) {
    const UINT32 status = hardware.MmioRead(kBridgeStatus, 2);
    if ((status & SidebandBridge::kBusy) != 0) continue;
    if ((status >> 1 & 3) != 0) return std::nullopt;
    return hardware.MmioRead(kBridgeData, 4);
  }
  return std::nullopt;
}

// A series-1 GPIO pad (group 2, pad 5), its first configuration word and its output-lock register.
constexpr UINT32 kPad = 0x08020005;
struct PadRegisters {
  UINT8 port;
  UINT16 word0;
  UINT16 outputLock;
  UINT32 outputLockBit;
};
PadRegisters PadRegistersOf(UINT32 pad) {
  const std::optional<GpioPadLocation> at = LocateGpioPad(kPchSeries1, pad);
  EXPECT_TRUE(at.has_value());
  const GpioGroupLayout& g = *at->layout;
  return {g.port, static_cast<UINT16>(g.padConfig + at->pad * kGpioPadConfigBytes),
          static_cast<UINT16>(g.outputLock + at->pad / 32 * 8), UINT32{1} << (at->pad % 32)};
}

// A register the scenario lists (with any others beside it), then what a window write and a
// write message leave in it; between them, each front end reads what the other wrote.
struct JoinedCase {
  const char* name;
  bool onPad;            // the pad's first word, or a plain register at 0x80:0x0000
  bool padOutputLocked;  // the scenario also sets the pad's output-lock bit in its lock register
  UINT32 start;
  UINT32 windowWrite, afterWindowWrite;
  UINT32 messageWrite, afterMessageWrite;
};

class SidebandWindowOnTheFabric : public testing::TestWithParam<JoinedCase> {};

TEST_P(SidebandWindowOnTheFabric, AListedRegisterIsTheOneMessagesReach) {
  const JoinedCase& c = GetParam();
  const PadRegisters pad = PadRegistersOf(kPad);
  const UINT8 port = c.onPad ? pad.port : 0x80;
  const UINT16 offset = c.onPad ? pad.word0 : 0;
  std::string text =
      "[[hardware.pci]]\ndevice = 31\nfunction = 1\ndevice-id = 0x4381\n"
      "[[hardware.sideband]]\nport = " +
      HexText(port, 2) + "\noffset = " + HexText(offset, 4) + "\nvalue = " + HexText(c.start, 8) + "\n";
  if (c.padOutputLocked)
    text += "[[hardware.sideband]]\nport = " + HexText(pad.port, 2) + "\noffset = " + HexText(pad.outputLock, 4) +
            "\nvalue = " + HexText(pad.outputLockBit, 8) + "\n";
  const Machine machine = LoadScenarioText(text, "test.toml", {}).machine;
  AssembledBoot boot =
      BootBuilder(machine).Only({BootComponent::Log, BootComponent::Clock, BootComponent::Hardware}).Build();
  ASSERT_NE(boot.GetBoot().hardware, nullptr);
  MachineHardware& hardware = *boot.GetBoot().hardware;
  const UINTN window = SidebandWindow::Address(port, offset);

  EXPECT_EQ(hardware.MmioRead(window, 4), c.start);
  EXPECT_EQ(SendMessage(hardware, port, offset, kPrivateRead, 0), c.start);

  hardware.MmioWrite(window, 4, c.windowWrite);
  EXPECT_EQ(SendMessage(hardware, port, offset, kPrivateRead, 0), c.afterWindowWrite);

  EXPECT_EQ(SendMessage(hardware, port, offset, kPrivateWrite, c.messageWrite), c.messageWrite);
  EXPECT_EQ(hardware.MmioRead(window, 4), c.afterMessageWrite);
  EXPECT_EQ(hardware.Sideband().Register(port, offset), c.afterMessageWrite);
}

const JoinedCase kJoinedCases[] = {
    {"PlainRegister", false, false, 0x00003210, 0x00005432, 0x00005432, 0x00007654, 0x00007654},
    {"PadWordStartingValue", true, false, 0x44000201, 0x44000200, 0x44000200, 0x44000301, 0x44000301},
    // The lock register the scenario gives is the community's own: the output level holds.
    {"PadWordUnderAnOutputLock", true, true, 0x44000201, 0x44000200, 0x44000201, 0x40000300, 0x40000301},
};
INSTANTIATE_TEST_SUITE_P(Sideband, SidebandWindowOnTheFabric, testing::ValuesIn(kJoinedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
