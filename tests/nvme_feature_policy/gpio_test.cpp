// Setting a GPIO pad's output level on both PCH series: the group tables, pad validity,
// ownership, and the lock registers released around the configuration write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvme_feature_policy/gpio.h"
#include "nvme_feature_policy/gpio_group_table.h"
#include "nvme_feature_policy/gpio_registers.h"
#include "tests/nvme_feature_policy/policy_fixture.h"

namespace {

using nvme_test::kSeries1DeviceId;
using nvme_test::kSeries2DeviceId;
using nvme_test::kUnknownSeriesDeviceId;
using nvme_test::PolicyTest;
using nvme_test::SidebandEvent;
using Kind = SidebandEvent::Kind;

// Chip goes in at bit 24, group at bit 16 and the pad number at bit 0, so Pad(9, 2, 5) is
// 0x09020005. The parts are not masked: a number wider than 16 bits would spill into the group.
constexpr GpioPad Pad(UINT32 chip, UINT32 group, UINT32 number) { return chip << 24 | group << 16 | number; }

// Lock registers are written by message and configuration words through the window, so the two
// kinds of write stay distinguishable in a trace. Releasing and restoring a lock differ only in
// the value.
SidebandEvent LockMessage(UINT8 port, UINT32 offset, UINT32 value) {
  return {Kind::Message, port, offset, value, 0x13, 0xF000};
}
// The trailing fields that LockMessage fills in are left at their defaults here.
SidebandEvent WindowWrite(UINT8 port, UINT32 offset, UINT32 value) { return {Kind::WindowWrite, port, offset, value}; }

// Used for readable mismatch output. The port is widened to int because a UINT8 would be streamed
// as a character.
std::ostream& operator<<(std::ostream& os, const SidebandEvent& e) {
  return os << (e.kind == Kind::Message ? "message " : "window write ") << std::hex << "port 0x" << int{e.port}
            << " offset 0x" << e.offset << " value 0x" << e.value << " opcode 0x" << int{e.opcode};
}

using GpioTest = PolicyTest;

// An unrecognised device ID gets the same table as the first series, 19 groups with chip 8.
TEST_F(GpioTest, EachSeriesHasItsGroupTableAndChipIdentifier) {
  struct Case {
    UINT16 deviceId;
    UINTN groups;
    UINT8 chip;
  };
  for (const Case& c :
       {Case{kSeries1DeviceId, 19, 8}, Case{kSeries2DeviceId, 18, 9}, Case{kUnknownSeriesDeviceId, 19, 8}}) {
    // StartSeries replaces the whole boot, so it must come before the table is asked for, and no
    // reference from Sideband() may be kept across it.
    StartSeries(c.deviceId);
    EXPECT_EQ(GpioTableForSilicon().GroupCount, c.groups) << std::hex << c.deviceId;
    EXPECT_EQ(GpioTableForSilicon().ChipId, c.chip) << std::hex << c.deviceId;
  }
}

// One row of a group table as the hardware lays it out.
struct GroupRowCase {
  UINT16 deviceId;
  UINT32 chip;
  UINT32 row;
  UINT8 port;
  // The first four are the offsets of the group's first register of each kind on its port. From
  // there ownership advances 4 bytes for every 8 pads, each lock 8 bytes for every 32 pads, and
  // the configuration word 16 bytes for every pad.
  UINT16 ownership, configLock, outputLock, padConfig, pads;
};

// gtest accepts only letters, digits and underscores in a parameter name and needs it unique
// within the suite, which series plus row number gives, as in Series1Row12.
std::string RowName(const GroupRowCase& c) {
  return std::string(c.deviceId == kSeries2DeviceId ? "Series2" : "Series1") + "Row" + std::to_string(c.row);
}

class GpioGroupRow : public PolicyTest, public ::testing::WithParamInterface<GroupRowCase> {};

// The last pad of the group, with both of its lock bits set and a level that also releases the
// configuration lock: every register column of the row is reached at its address.
TEST_P(GpioGroupRow, LastPadReachesEveryRegisterOfItsGroupAndOnePastItIsInvalid) {
  const GroupRowCase& c = GetParam();
  StartSeries(c.deviceId);
  // For the 84-pad row, last is 83: bit 19 of the third lock register, which lies 2 * 8 = 16 bytes
  // past the first. Its configuration word is 83 * 16 bytes past the start of the group's words.
  const UINT32 last = c.pads - 1u;
  const UINT32 bit = 1u << (last % 32);
  const UINT32 lockOffset = (last / 32) * 8;
  // Bits 0 and 31 stand for the locks of other pads and must survive both the release and the
  // restore. Masking with ~bit keeps the tested pad's own lock out of this value even if a new
  // row's last pad should fall on one of them.
  const UINT32 otherLocks = 0x80000001u & ~bit;
  Sideband().SetRegister(c.port, c.configLock + lockOffset, otherLocks | bit);
  Sideband().SetRegister(c.port, c.outputLock + lockOffset, otherLocks | bit);
  Sideband().SetRegister(c.port, c.padConfig + last * 16, 0x44000700);

  // Bit 0 of level 3 is the output level, and bit 1 is what brings the configuration lock into
  // play. Both end up in the word, which goes from 0x44000700 to 0x44000703.
  EXPECT_EQ(GpioSetOutputLevel(Pad(c.chip, c.row, last), 3), EFI_SUCCESS);
  // The order matters: both locks are open before the window write and closed again after it, the
  // configuration lock first each time.
  const std::vector<SidebandEvent> expected = {
      LockMessage(c.port, c.configLock + lockOffset, otherLocks),
      LockMessage(c.port, c.outputLock + lockOffset, otherLocks),
      WindowWrite(c.port, c.padConfig + last * 16, 0x44000703),
      LockMessage(c.port, c.configLock + lockOffset, otherLocks | bit),
      LockMessage(c.port, c.outputLock + lockOffset, otherLocks | bit),
  };
  EXPECT_EQ(Sideband().Trace(), expected);

  // Another agent owns it: nothing is written.
  Sideband().ClearTrace();
  // Ownership takes four bits per pad, eight pads to a register. Pad 24 of a group, for example,
  // is the lowest nibble of the fourth register, 12 bytes past the first. The locks are set again
  // by now, so a release sent before the ownership check would show up in the trace.
  Sideband().SetRegister(c.port, c.ownership + (last / 8) * 4, 1u << ((last % 8) * 4));
  EXPECT_EQ(GpioSetOutputLevel(Pad(c.chip, c.row, last), 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(Sideband().Trace().empty());

  // Pads count from 0, so the pad count itself is the first number that is refused.
  EXPECT_EQ(GpioSetOutputLevel(Pad(c.chip, c.row, c.pads), 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Sideband().Trace().empty());
}

// Port, ownership, configuration lock, output lock, pad configuration, pads.
INSTANTIATE_TEST_SUITE_P(Series1, GpioGroupRow,
                         ::testing::Values(GroupRowCase{kSeries1DeviceId, 8, 0, 0x6E, 0x20, 0x90, 0x94, 0x600, 25},
                                           GroupRowCase{kSeries1DeviceId, 8, 1, 0x6E, 0x30, 0x98, 0x9C, 0x790, 20},
                                           GroupRowCase{kSeries1DeviceId, 8, 2, 0x6E, 0x3C, 0xA0, 0xA4, 0x8D0, 24},
                                           GroupRowCase{kSeries1DeviceId, 8, 3, 0x6E, 0x4C, 0xA8, 0xAC, 0xA70, 8},
                                           GroupRowCase{kSeries1DeviceId, 8, 4, 0x6D, 0x20, 0x90, 0x94, 0x600, 24},
                                           GroupRowCase{kSeries1DeviceId, 8, 5, 0x6D, 0x30, 0x98, 0x9C, 0x7A0, 24},
                                           GroupRowCase{kSeries1DeviceId, 8, 6, 0x6D, 0x3C, 0xA0, 0xA4, 0x920, 8},
                                           GroupRowCase{kSeries1DeviceId, 8, 7, 0x6D, 0x40, 0xA8, 0xAC, 0x9A0, 16},
                                           GroupRowCase{kSeries1DeviceId, 8, 8, 0x6D, 0x4C, 0xB0, 0xB4, 0xAB0, 27},
                                           GroupRowCase{kSeries1DeviceId, 8, 9, 0x6C, 0x20, 0x90, 0x94, 0x600, 13},
                                           GroupRowCase{kSeries1DeviceId, 8, 10, 0x6B, 0x20, 0x90, 0x94, 0x600, 13},
                                           GroupRowCase{kSeries1DeviceId, 8, 11, 0x6B, 0x28, 0x98, 0x9C, 0x6D0, 24},
                                           GroupRowCase{kSeries1DeviceId, 8, 12, 0x6B, 0x34, 0xA0, 0xA4, 0x850, 84},
                                           GroupRowCase{kSeries1DeviceId, 8, 13, 0x6A, 0x20, 0x90, 0x94, 0x600, 24},
                                           GroupRowCase{kSeries1DeviceId, 8, 14, 0x6A, 0x2C, 0x98, 0x9C, 0x780, 10},
                                           GroupRowCase{kSeries1DeviceId, 8, 15, 0x6A, 0x34, 0xA0, 0xA4, 0x820, 12},
                                           GroupRowCase{kSeries1DeviceId, 8, 16, 0x69, 0x20, 0x90, 0x94, 0x600, 15},
                                           GroupRowCase{kSeries1DeviceId, 8, 17, 0x69, 0x28, 0x98, 0x9C, 0x6F0, 9},
                                           GroupRowCase{kSeries1DeviceId, 8, 18, 0x69, 0x30, 0xA0, 0xA4, 0x780, 14}),
                         [](const auto& info) { return RowName(info.param); });

// Within a port each row here starts where the one before it ends, which helps when checking an
// entry. Row 0 has 26 pads: four ownership registers take 0x20 to 0x30, and 26 * 16 = 0x1A0 bytes
// of configuration words take 0x700 to 0x8A0, the values of row 1. The lock pair moves on by 8.
INSTANTIATE_TEST_SUITE_P(Series2, GpioGroupRow,
                         ::testing::Values(GroupRowCase{kSeries2DeviceId, 9, 0, 0x6E, 0x20, 0x80, 0x84, 0x700, 26},
                                           GroupRowCase{kSeries2DeviceId, 9, 1, 0x6E, 0x30, 0x88, 0x8C, 0x8A0, 16},
                                           GroupRowCase{kSeries2DeviceId, 9, 2, 0x6E, 0x38, 0x90, 0x94, 0x9A0, 25},
                                           GroupRowCase{kSeries2DeviceId, 9, 3, 0x69, 0x20, 0x80, 0x84, 0x700, 8},
                                           GroupRowCase{kSeries2DeviceId, 9, 4, 0x69, 0x24, 0x88, 0x8C, 0x780, 9},
                                           GroupRowCase{kSeries2DeviceId, 9, 5, 0x6C, 0x20, 0x80, 0x84, 0x700, 17},
                                           GroupRowCase{kSeries2DeviceId, 9, 6, 0x6D, 0x20, 0x80, 0x84, 0x700, 8},
                                           GroupRowCase{kSeries2DeviceId, 9, 7, 0x6D, 0x24, 0x88, 0x8C, 0x780, 24},
                                           GroupRowCase{kSeries2DeviceId, 9, 8, 0x6D, 0x30, 0x90, 0x94, 0x900, 21},
                                           GroupRowCase{kSeries2DeviceId, 9, 9, 0x6D, 0x3C, 0x98, 0x9C, 0xA50, 24},
                                           GroupRowCase{kSeries2DeviceId, 9, 10, 0x6D, 0x48, 0xA0, 0xA4, 0xBD0, 27},
                                           GroupRowCase{kSeries2DeviceId, 9, 11, 0x6A, 0x20, 0x80, 0x84, 0x700, 24},
                                           GroupRowCase{kSeries2DeviceId, 9, 12, 0x6A, 0x2C, 0x88, 0x8C, 0x880, 25},
                                           GroupRowCase{kSeries2DeviceId, 9, 13, 0x6A, 0x3C, 0x90, 0x94, 0xA10, 6},
                                           GroupRowCase{kSeries2DeviceId, 9, 14, 0x6A, 0x40, 0x98, 0x9C, 0xA70, 25},
                                           GroupRowCase{kSeries2DeviceId, 9, 15, 0x6A, 0x50, 0xA0, 0xA4, 0xC00, 10},
                                           GroupRowCase{kSeries2DeviceId, 9, 16, 0x6B, 0x20, 0x80, 0x84, 0x700, 15},
                                           GroupRowCase{kSeries2DeviceId, 9, 17, 0x6B, 0x28, 0x88, 0x8C, 0x7F0, 91}),
                         [](const auto& info) { return RowName(info.param); });

struct PadCase {
  const char* name;
  UINT16 deviceId;
  GpioPad pad;
  EFI_STATUS result;
  // Rows that expect a failure leave this and configOffset out; both are then zero and are not
  // read.
  UINT8 port;  // of the configuration word written on success
  UINT32 configOffset;
};

class GpioPadIdentifier : public PolicyTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(GpioPadIdentifier, SelectsItsGroupAndPadOnlyOnItsOwnSilicon) {
  const PadCase& c = GetParam();
  StartSeries(c.deviceId);
  // The group is looked up in the table of the running silicon, so the same identifier can be
  // valid on one series and refused on the other.
  EXPECT_EQ(GpioSetOutputLevel(c.pad, 1), c.result);
  if (c.result == EFI_SUCCESS) {
    // Comparing the whole trace also shows that no lock message was sent, since no lock is set on
    // this fresh boot. The word was 0 before, so level 1 makes it 1.
    EXPECT_EQ(Sideband().Trace(), std::vector<SidebandEvent>{WindowWrite(c.port, c.configOffset, 1)});
  } else {
    EXPECT_TRUE(Sideband().Trace().empty());
  }
}

// With the ignored bits set, 0x09020005 becomes 0xF9E2FE05 and must still reach the same word. In
// the bit 8 case group 17 has 91 pads, so dropping that bit would leave the valid pad 5; only the
// refusal shows that the bit is counted.
INSTANTIATE_TEST_SUITE_P(
    Pads, GpioPadIdentifier,
    ::testing::Values(
        // Chip 9, group 2 (port 0x6E, 25 pads, configuration at 0x9A0), pad 5.
        PadCase{"Series2Group2Pad5", kSeries2DeviceId, Pad(9, 2, 5), EFI_SUCCESS, 0x6E, 0x9A0 + 5 * 16},
        PadCase{"Series2PadOnSeries1", kSeries1DeviceId, Pad(9, 2, 5), EFI_INVALID_PARAMETER},
        PadCase{"Series1PadOnSeries2", kSeries2DeviceId, Pad(8, 2, 5), EFI_INVALID_PARAMETER},
        PadCase{"Series1TableOnUnknownSilicon", kUnknownSeriesDeviceId, Pad(8, 2, 5), EFI_SUCCESS, 0x6E,
                0x8D0 + 5 * 16},
        PadCase{"PadCountOfTheGroup", kSeries2DeviceId, Pad(9, 2, 25), EFI_INVALID_PARAMETER},
        PadCase{"GroupPastTheSeries2Table", kSeries2DeviceId, Pad(9, 18, 0), EFI_INVALID_PARAMETER},
        PadCase{"GroupPastTheSeries1Table", kSeries1DeviceId, Pad(8, 19, 0), EFI_INVALID_PARAMETER},
        // Bits 9-15, 21-23 and 28-31 play no part.
        PadCase{"IgnoredBitsSet", kSeries2DeviceId, Pad(9, 2, 5) | 0xF0E0FE00u, EFI_SUCCESS, 0x6E, 0x9A0 + 5 * 16},
        // Bit 8 is part of the pad number: 256 + 5 is past every group.
        PadCase{"PadNumberBit8", kSeries2DeviceId, Pad(9, 17, 0x105), EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

// Values 4 and 12 set only the upper bits of the nibble and leave the pad usable, while any of 1,
// 2 and 3 blocks it.
TEST_F(GpioTest, OnlyTheLowTwoBitsOfThePadsOwnershipNibbleCount) {
  struct Case {
    UINT32 nibble;
    EFI_STATUS result;
  };
  // Series-1 group 4 (port 0x6D, ownership at 0x20), pad 13: second register, nibble 5.
  for (const Case& c : {Case{0x1, EFI_UNSUPPORTED}, Case{0x2, EFI_UNSUPPORTED}, Case{0x3, EFI_UNSUPPORTED},
                        Case{0x4, EFI_SUCCESS}, Case{0xC, EFI_SUCCESS}, Case{0x0, EFI_SUCCESS}}) {
    // A fresh boot for each case, on the default first series, clears the trace and the registers
    // of the case before.
    Start({});
    // Pad 13 is in register 13 / 8 = 1, at 0x20 + 4, and its nibble 13 % 8 = 5 starts at bit 20.
    // The constant fills nibbles 0, 2, 4 and 6, so nibble 5 holds the case's value alone.
    Sideband().SetRegister(0x6D, 0x24, c.nibble << 20 | 0x03030303);  // neighbours owned elsewhere
    EXPECT_EQ(GpioSetOutputLevel(Pad(8, 4, 13), 0), c.result) << c.nibble;
    EXPECT_EQ(Sideband().Trace().size(), c.result == EFI_SUCCESS ? 1u : 0u) << c.nibble;
  }
}

TEST_F(GpioTest, ConfigurationWordKeepsItsOtherBits) {
  struct Case {
    UINT32 before;
    UINT32 level;
    UINT32 after;
  };
  // Bit 0 is replaced and the level is merged in; everything else is carried over. The all-ones
  // word shows that level 0 clears bit 0 and leaves bit 1 as it was.
  for (const Case& c : {Case{0x44000702, 1, 0x44000703}, Case{0x44000703, 0, 0x44000702},
                        Case{0xFFFFFFFF, 0, 0xFFFFFFFE}, Case{0, 1, 1}}) {
    Start({});
    Sideband().SetRegister(0x6E, 0x600, c.before);
    EXPECT_EQ(GpioSetOutputLevel(Pad(8, 0, 0), c.level), EFI_SUCCESS);
    // This reads the register back from the model, so it checks the stored result and not only the
    // traced write.
    EXPECT_EQ(Sideband().Register(0x6E, 0x600), c.after) << std::hex << c.before;
  }
}

// Series-2 group 17 (port 0x6B, 91 pads): pad 70 is bit 6 of the third register of a kind.
constexpr GpioPad kPad70 = Pad(9, 17, 70);
// 70 / 32 = 2 selects the third register. The step is 8 bytes because configuration and output
// lock registers alternate, which puts this one at 0x98 and its output counterpart at 0x9C.
constexpr UINT32 kConfigLock70 = 0x88 + 2 * 8;
constexpr UINT32 kOutputLock70 = 0x8C + 2 * 8;
// 70 * 16 is 0x460, so the word is at 0xC50.
constexpr UINT32 kPadConfig70 = 0x7F0 + 70 * 16;
constexpr UINT32 kBit70 = 1u << 6;

// The base constructor has already started a first-series boot; this one replaces it before the
// test body runs, so registers set in a test belong to the second series.
class GpioLockTest : public PolicyTest {
 protected:
  GpioLockTest() { StartSeries(kSeries2DeviceId); }
};

TEST_F(GpioLockTest, SetOutputLockIsReleasedByOneMessageAndSetAgainByAnotherAroundTheWrite) {
  // Bit 6 is clear in 0xF0000031, so the register starts as 0xF0000071. The release must drop bit
  // 6 alone and the restore must bring the full value back.
  Sideband().SetRegister(0x6B, kOutputLock70, 0xF0000031 | kBit70);
  EXPECT_EQ(GpioSetOutputLevel(kPad70, 1), EFI_SUCCESS);
  const std::vector<SidebandEvent> expected = {
      LockMessage(0x6B, kOutputLock70, 0xF0000031),
      WindowWrite(0x6B, kPadConfig70, 1),
      LockMessage(0x6B, kOutputLock70, 0xF0000031 | kBit70),
  };
  EXPECT_EQ(Sideband().Trace(), expected);
  // The model applies lock messages to its registers, so the lock is seen to be closed at the end
  // and not merely requested.
  EXPECT_EQ(Sideband().Register(0x6B, kOutputLock70), 0xF0000031 | kBit70);
}

TEST_F(GpioLockTest, ClearOutputLockSendsNoMessage) {
  // Only the pad's own bit decides whether a release is needed; the 31 other locks in the register
  // must not cause one.
  Sideband().SetRegister(0x6B, kOutputLock70, ~kBit70);  // every other pad locked
  EXPECT_EQ(GpioSetOutputLevel(kPad70, 0), EFI_SUCCESS);
  EXPECT_EQ(Sideband().Trace(), std::vector<SidebandEvent>{WindowWrite(0x6B, kPadConfig70, 0)});
}

TEST_F(GpioLockTest, ConfigurationLockIsLeftAloneForLevelsZeroAndOne) {
  Sideband().SetRegister(0x6B, kConfigLock70, kBit70);
  // Both levels run on one boot, so the trace is cleared before each call. The lock set above
  // stays set throughout.
  for (UINT32 level : {0u, 1u}) {
    Sideband().ClearTrace();
    EXPECT_EQ(GpioSetOutputLevel(kPad70, level), EFI_SUCCESS);
    EXPECT_EQ(Sideband().Trace(), std::vector<SidebandEvent>{WindowWrite(0x6B, kPadConfig70, level)});
  }
  // A level beyond bit 0 releases it (configuration lock first when restoring).
  Sideband().ClearTrace();
  Sideband().SetRegister(0x6B, kOutputLock70, kBit70);
  // The configuration lock is still set from the start of the test, so both locks are released
  // now. The word holds 1 from the last loop pass: bit 0 is cleared and bit 1 set, which gives 2.
  EXPECT_EQ(GpioSetOutputLevel(kPad70, 2), EFI_SUCCESS);
  const std::vector<SidebandEvent> expected = {
      LockMessage(0x6B, kConfigLock70, 0), LockMessage(0x6B, kOutputLock70, 0), WindowWrite(0x6B, kPadConfig70, 2),
      LockMessage(0x6B, kConfigLock70, kBit70), LockMessage(0x6B, kOutputLock70, kBit70)};
  EXPECT_EQ(Sideband().Trace(), expected);
}

// The bridge answers no message: the write still happens, the restore is still tried, and
// the failures are not reported.
TEST_F(GpioLockTest, FailedLockMessagesDoNotStopTheWriteNorTheRestore) {
  Sideband().SetRegister(0x6B, kOutputLock70, kBit70);
  // The status applies to the messages sent from here on. They still enter the trace, which is how
  // the attempted restore can be seen.
  Sideband().SetCompletionStatus(2);
  EXPECT_EQ(GpioSetOutputLevel(kPad70, 1), EFI_SUCCESS);
  const std::vector<SidebandEvent> expected = {LockMessage(0x6B, kOutputLock70, 0), WindowWrite(0x6B, kPadConfig70, 1),
                                               LockMessage(0x6B, kOutputLock70, kBit70)};
  EXPECT_EQ(Sideband().Trace(), expected);
}

// A group identifier is the upper half of a pad identifier, chip then group: 0x812 is chip 8,
// group 18. The index counts 32-pad registers, so 14 pads allow index 0 only and 84 or 91 pads
// allow 0 to 2.
TEST_F(GpioTest, GroupRegisterIndexMustLieWithinTheGroupsPads) {
  struct Case {
    UINT16 deviceId;
    UINT32 groupId;
    UINT32 index;
    bool valid;
  };
  const Case cases[] = {
      {kSeries1DeviceId, 0x800, 0, true},  {kSeries1DeviceId, 0x812, 0, true},   // last row, 14 pads
      {kSeries1DeviceId, 0x812, 1, false}, {kSeries1DeviceId, 0x813, 0, false},  // past the table
      {kSeries1DeviceId, 0x7FF, 0, false}, {kSeries1DeviceId, 0x900, 0, false},  // other chips
      {kSeries1DeviceId, 0x80C, 2, true},  {kSeries1DeviceId, 0x80C, 3, false},  // 84 pads: 3 registers
      {kSeries2DeviceId, 0x911, 2, true},  {kSeries2DeviceId, 0x911, 3, false},  // 91 pads
      {kSeries2DeviceId, 0x912, 0, false}, {kSeries2DeviceId, 0x800, 0, false},
  };
  for (const Case& c : cases) {
    // The boot is replaced for every case, so an update made by one valid case cannot influence
    // the next.
    StartSeries(c.deviceId);
    EXPECT_EQ(GpioGroupDwValid(c.groupId, c.index), c.valid ? TRUE : FALSE) << std::hex << c.groupId << " " << c.index;
    UINT32 value = 0x5A5A;
    EXPECT_EQ(GpioReadLockRegister(GpioOutputLock, c.groupId, c.index, &value),
              c.valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    // Only a refusal of the group or index is looked for here. For a valid pair any other status
    // passes, because the outcome of the update itself is not under test.
    EXPECT_EQ(GpioUpdateLockRegister(GpioOutputLock, c.groupId, c.index, 0xFFFFFFFF, 1) == EFI_INVALID_PARAMETER,
              !c.valid);
  }
}

}  // namespace
