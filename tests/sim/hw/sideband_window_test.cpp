// The sideband window as firmware code reads it: listed registers at 0xFD000000 | port << 16 |
// offset, all ones elsewhere, at every access width.
#include "sim/hw/sideband_window.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/hw.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/virtual_clock.h"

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

}  // namespace
}  // namespace sim
