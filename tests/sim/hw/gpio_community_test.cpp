// The GPIO communities of both PCH series behind the sideband window: where each pad's
// registers lie, the starting state the machine gives a pad, the rules of ownership and locks,
// and the record of every write.
#include "sim/hw/gpio_community.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sim/hw/gpio_group_layout.h"
#include "sim/hw/pch_series.h"
#include "sim/hw/sideband_fabric.h"
#include "tests/sim/hw/hardware_fixture.h"

namespace sim::test {
namespace {

constexpr UINT16 kSeries1Pch = 0x4388;
constexpr UINT16 kSeries2Pch = 0xA088;

UINTN Window(UINT8 port, UINT16 offset) { return SidebandFabric::WindowAddress(port, offset); }

// Every register of every group, as [start, end) byte ranges of its port; none may overlap
// another, or a write to one pad would reach another's register.
TEST(GpioGroupLayout, NoTwoRegistersOfACommunityOverlap) {
  for (UINT8 series : {kPchSeries1, kPchSeries2}) {
    std::vector<std::pair<UINT32, UINT32>> ranges[256];
    for (const GpioGroupLayout& g : GpioGroupLayouts(series)) {
      ranges[g.port].push_back({g.ownership, g.ownership + (g.pads + 7u) / 8 * 4});
      for (UINT32 r = 0; r < (g.pads + 31u) / 32; ++r) {
        ranges[g.port].push_back({g.configLock + r * 8, g.configLock + r * 8 + 4});
        ranges[g.port].push_back({g.outputLock + r * 8, g.outputLock + r * 8 + 4});
      }
      ranges[g.port].push_back({g.padConfig, g.padConfig + g.pads * 16u});
    }
    for (auto& port : ranges) {
      std::sort(port.begin(), port.end());
      for (size_t i = 1; i < port.size(); ++i)
        EXPECT_LE(port[i - 1].second, port[i].first) << "series " << int{series} << " offset " << port[i].first;
    }
  }
  EXPECT_EQ(GpioGroupLayouts(kPchSeries1).size(), 19u);
  EXPECT_EQ(GpioGroupLayouts(kPchSeries2).size(), 18u);
  EXPECT_EQ(GpioGroupLayouts(kPchSeriesUnknown).data(), GpioGroupLayouts(kPchSeries1).data());
}

// Where a pad's starting state lands: its ownership nibble, its two lock bits and its first
// configuration word, on the port of its group.
struct PadCase {
  const char* name;
  UINT16 pchDeviceId;
  GpioPadSpec pad;
  UINT8 port;
  UINT16 ownership;
  UINT32 ownershipValue;
  UINT16 configLock, outputLock;
  UINT32 lockBit;
  UINT16 config;
};

class GpioPadSetUp : public testing::TestWithParam<PadCase> {};

TEST_P(GpioPadSetUp, PutsThePadsStateWhereItsGroupKeepsIt) {
  const PadCase& c = GetParam();
  HardwareMachine machine(HardwareSpec{.pchDeviceId = c.pchDeviceId, .gpioPads = {c.pad}});
  EXPECT_EQ(HwMmioRead32(Window(c.port, c.ownership)), c.ownershipValue);
  EXPECT_EQ(HwMmioRead32(Window(c.port, c.configLock)), c.pad.configLock ? c.lockBit : 0);
  EXPECT_EQ(HwMmioRead32(Window(c.port, c.outputLock)), c.pad.outputLock ? c.lockBit : 0);
  EXPECT_EQ(HwMmioRead32(Window(c.port, c.config)), c.pad.config);
  EXPECT_EQ(HwMmioRead32(Window(c.port, c.config + 4)), 0u);  // its other words start at zero
}

const PadCase kPadCases[] = {
    // Series 2, group 2 (port 0x6E), pad 5.
    {"Series2Group2Pad5",
     kSeries2Pch,
     {0x09020005, 1, true, true, 0x44000201},
     0x6E,
     0x38,
     0x00100000,
     0x90,
     0x94,
     1u << 5,
     0x9A0 + 5 * 16},
    // Series 1, group 12 (port 0x6B, 84 pads), pad 83: the last ownership and lock registers.
    {"Series1Group12Pad83",
     kSeries1Pch,
     {0x080C0053, 3, false, true, 0x1},
     0x6B,
     0x34 + 10 * 4,
     0x00003000,
     0xA0 + 2 * 8,
     0xA4 + 2 * 8,
     1u << 19,
     0x850 + 83 * 16},
    // Series 2, group 17 (port 0x6B, 91 pads), pad 90.
    {"Series2Group17Pad90",
     kSeries2Pch,
     {0x0911005A, 2, true, false, 0xFFFFFFFF},
     0x6B,
     0x28 + 11 * 4,
     0x00000200,
     0x88 + 2 * 8,
     0x8C + 2 * 8,
     1u << 26,
     0x7F0 + 90 * 16},
    // Silicon of no known series has the series-1 groups.
    {"UnknownSeriesGroup0Pad0",
     0x1234,
     {0x08000000, 1, true, false, 0x5},
     0x6E,
     0x20,
     0x00000001,
     0x90,
     0x94,
     1u,
     0x600},
};
INSTANTIATE_TEST_SUITE_P(Gpio, GpioPadSetUp, testing::ValuesIn(kPadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpioCommunities, RejectPadsTheSiliconLacksOrGivenTwice) {
  VirtualClock clock;
  const auto build = [&clock](UINT16 pch, std::vector<GpioPadSpec> pads) {
    MachineHardware(HardwareSpec{.pchDeviceId = pch, .gpioPads = std::move(pads)}, clock);
  };
  EXPECT_THROW(build(kSeries1Pch, {{.pad = 0x09020005}}), std::invalid_argument);  // series 2's chip
  EXPECT_THROW(build(kSeries2Pch, {{.pad = 0x09020019}}), std::invalid_argument);  // pad 25 of 25
  EXPECT_THROW(build(kSeries2Pch, {{.pad = 0x09120000}}), std::invalid_argument);  // group 18 of 18
  EXPECT_THROW(build(kSeries2Pch, {{.pad = 0x09020005}, {.pad = 0x49020005}}), std::invalid_argument);
  EXPECT_NO_THROW(build(kSeries2Pch, {{.pad = 0x09020018}, {.pad = 0x09110000}}));
}

// What a register keeps of a write, by the way it came; series 2, pad 5 of group 2.
struct RuleCase {
  const char* name;
  GpioPadSpec pad;
  UINT16 offset;
  bool message;  // through the bridge (with `opcode`), or through the window
  UINT8 opcode;
  UINT32 value;
  SidebandWriteResult result;
  UINT32 after;
};

constexpr UINT16 kOwnership = 0x38, kConfigLock = 0x90, kOutputLock = 0x94, kPadWord0 = 0x9A0 + 5 * 16;
constexpr UINT32 kPad = 0x09020005, kBit = 1u << 5;

class GpioRules : public testing::TestWithParam<RuleCase> {};

TEST_P(GpioRules, LetThroughWhatTheSiliconWould) {
  const RuleCase& c = GetParam();
  SidebandFabric fabric;
  const GpioPadSpec pads[] = {c.pad};
  fabric.AddGpioCommunities(kPchSeries2, pads);
  if (c.message) {
    UINT32 read = 0;
    EXPECT_EQ(fabric.Deliver({0x6E, c.offset, c.opcode, c.value, 0xF000}, kSidebandSuccess, read), kSidebandSuccess);
  } else {
    fabric.WindowWrite(Window(0x6E, c.offset), 4, c.value);
  }
  ASSERT_EQ(fabric.Trace().size(), 1u);
  EXPECT_EQ(fabric.Trace()[0].result, c.result);
  EXPECT_EQ(fabric.Trace()[0].registerValue, c.after);
  EXPECT_EQ(fabric.Register(0x6E, c.offset), c.after);
}

const RuleCase kRuleCases[] = {
    {"OwnershipIsReadOnly",
     {.pad = kPad, .owner = 1},
     kOwnership,
     false,
     0,
     0,
     SidebandWriteResult::Refused,
     0x00100000},
    {"OwnershipEvenToMessages",
     {.pad = kPad, .owner = 1},
     kOwnership,
     true,
     0x07,
     0,
     SidebandWriteResult::Refused,
     0x00100000},
    {"LockThroughTheWindowIsRefused",
     {.pad = kPad, .outputLock = true},
     kOutputLock,
     false,
     0,
     0,
     SidebandWriteResult::Refused,
     kBit},
    {"LockThroughAPrivateWriteIsRefused",
     {.pad = kPad, .configLock = true},
     kConfigLock,
     true,
     0x07,
     0,
     SidebandWriteResult::Refused,
     kBit},
    {"LockThroughTheLockOpcodeIsTaken",
     {.pad = kPad, .outputLock = true},
     kOutputLock,
     true,
     0x13,
     0,
     SidebandWriteResult::Stored,
     0},
    {"LockSetThroughTheLockOpcode",
     {.pad = kPad},
     kConfigLock,
     true,
     0x13,
     kBit | 1,
     SidebandWriteResult::Stored,
     kBit | 1},
    {"UnlockedPadTakesTheWord",
     {.pad = kPad, .config = 0x44000200},
     kPadWord0,
     false,
     0,
     0x44000201,
     SidebandWriteResult::Stored,
     0x44000201},
    {"OutputLockHoldsTheLevel",
     {.pad = kPad, .outputLock = true, .config = 0x44000200},
     kPadWord0,
     false,
     0,
     0x40000301,
     SidebandWriteResult::Masked,
     0x40000300},
    {"ConfigLockHoldsAllButTheLevel",
     {.pad = kPad, .configLock = true, .config = 0x44000200},
     kPadWord0,
     false,
     0,
     0x40000301,
     SidebandWriteResult::Masked,
     0x44000201},
    {"BothLocksHoldTheWord",
     {.pad = kPad, .configLock = true, .outputLock = true, .config = 0x44000200},
     kPadWord0,
     false,
     0,
     0x40000301,
     SidebandWriteResult::Refused,
     0x44000200},
    {"ConfigLockHoldsTheOtherWords",
     {.pad = kPad, .configLock = true},
     kPadWord0 + 4,
     false,
     0,
     0x1234,
     SidebandWriteResult::Refused,
     0},
    {"OutputLockLeavesTheOtherWords",
     {.pad = kPad, .outputLock = true},
     kPadWord0 + 4,
     false,
     0,
     0x1234,
     SidebandWriteResult::Stored,
     0x1234},
    {"PrivateWriteMeetsThePadsLocksToo",
     {.pad = kPad, .outputLock = true},
     kPadWord0,
     true,
     0x07,
     1,
     SidebandWriteResult::Masked,
     0},
};
INSTANTIATE_TEST_SUITE_P(Gpio, GpioRules, testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SidebandWindow, TakesEachByteFromItsOwnRegisterAndReadsOnesWhereNoneIs) {
  HardwareMachine machine(HardwareSpec{.pchDeviceId = kSeries2Pch, .gpioPads = {{.pad = kPad, .config = 0x44332211}}});
  SidebandFabric& fabric = machine.Hardware().Sideband();
  fabric.SetRegister(0x82, 0x00, 0x00000210);  // a plain register beside the communities
  EXPECT_EQ(HwMmioRead32(Window(0x82, 0x00)), 0x00000210u);
  EXPECT_EQ(HwMmioRead16(Window(0x6E, kPadWord0 + 1)), 0x3322u);
  EXPECT_EQ(HwMmioRead32(Window(0x6E, kPadWord0 + 2)), 0x00004433u);  // the next word is zero
  EXPECT_EQ(HwMmioRead32(Window(0x82, 0x04)), 0xFFFFFFFFu);           // the port has no register there
  EXPECT_EQ(HwMmioRead32(Window(0x42, 0x00)), 0xFFFFFFFFu);           // no such port
  EXPECT_EQ(HwMmioRead32(Window(0x6E, 0x0FFE)), 0xFFFFFFFFu);         // past the community's registers

  // A narrow write keeps the register's other bytes, and passes the lock rules as one word.
  HwMmioWrite8(Window(0x6E, kPadWord0 + 3), 0x55);
  EXPECT_EQ(fabric.Register(0x6E, kPadWord0), 0x55332211u);
  HwMmioWrite32(Window(0x82, 0x04), 1);  // lost
  ASSERT_EQ(fabric.Trace().size(), 2u);
  EXPECT_EQ(fabric.Trace()[0].value, 0x55332211u);
  EXPECT_EQ(fabric.Trace()[1].result, SidebandWriteResult::NoRegister);
}

TEST(SidebandWindow, LogsAPadsWordWithThePadAndItsLevelAndOtherWritesPlainly) {
  HardwareMachine machine(HardwareSpec{.pchDeviceId = kSeries2Pch, .gpioPads = {{.pad = kPad, .outputLock = true}}});
  machine.Hardware().Sideband().SetRegister(0x82, 0x10, 0);
  HwMmioWrite32(Window(0x6E, kPadWord0), 1);
  HwMmioWrite32(Window(0x82, 0x10), 7);
  const std::vector<LogEntry> gpio = machine.Log().Entries("gpio");
  ASSERT_EQ(gpio.size(), 1u);
  EXPECT_EQ(gpio[0].text,
            "pad 0x09020005 word 0 <- 0x00000001 (port 0x6E offset 0x09F0), output level 0, partly held by a lock: "
            "the register keeps 0x00000000");
  const auto field = [&](const LogEntry& e, std::string_view key) {
    for (const LogField& f : e.fields)
      if (f.key == key) return f.value;
    ADD_FAILURE() << "no field " << key;
    return LogValue{};
  };
  EXPECT_EQ(std::get<UINT64>(field(gpio[0], "pad")), kPad);
  EXPECT_EQ(std::get<UINT64>(field(gpio[0], "level")), 0u);
  EXPECT_EQ(std::get<std::string>(field(gpio[0], "result")), "masked");
  const std::vector<LogEntry> plain = machine.Log().Entries("sideband");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "window write 0x00000007 to port 0x82 offset 0x0010");
}

}  // namespace
}  // namespace sim::test
