// Delays, the calibration window, processor operations and silicon identification, driven
// through the simulated machine's PM timer, PCI configuration space, CPUID and interrupt flag.
#include <gtest/gtest.h>

#include <vector>

#include "support/cpu/calibration.h"
#include "support/cpu/delay.h"
#include "support/cpu/processor.h"
#include "support/cpu/silicon.h"
#include "tests/support/support_fixture.h"

namespace {

using support_test::SupportBootSpec;
using Cpu = support_test::SupportTest;

// The run of PM timer reads made since the accesses were cleared; the only access expected.
const sim::AccessRecord& TimerReads(sim::MachineHardware& hw) {
  // Static because the failure path returns it by reference. Its zeroed fields let the caller run
  // its remaining checks without indexing an empty list.
  static const sim::AccessRecord none{};
  if (hw.Accesses().size() != 1) {
    ADD_FAILURE() << hw.Accesses().size() << " access runs, expected one run of timer reads";
    return none;
  }
  const sim::AccessRecord& r = hw.Accesses()[0];
  EXPECT_EQ(r.kind, sim::AccessKind::PortRead);
  EXPECT_EQ(r.address, 0x1808u);
  EXPECT_EQ(r.width, 4);
  return r;
}

// Masking the 32-bit difference to the counter's 24 bits keeps the distance right across a wrap:
// 0x11 - 0xFFFFF0 is 0xFF000021, which masks to 0x21. A distance of a whole turn or more would
// come out too small.
UINT32 Elapsed(const sim::AccessRecord& r) { return (r.lastValue - r.value) & 0xFFFFFF; }

// From the start of a boot each timer read advances the counter by exactly one tick, so a
// wait for T ticks reads T + 2 times (the start, then until the counter is T + 1 past it)
// and pauses between the polls.
TEST_F(Cpu, TickDelayEndsAtTheFirstReadPastTheRequestedTicks) {
  // Zero ticks still costs two reads, with no pause; 35 ticks costs 37 reads, 36 elapsed ticks and
  // 35 pauses. The restart gives each value its own read run and pause count.
  for (UINT32 ticks : {0u, 1u, 35u, 300u}) {
    Restart({});
    DelayTimerTicks(ticks);
    const sim::AccessRecord& r = TimerReads(Boot().Hardware());
    EXPECT_EQ(r.count, ticks + 2) << ticks;
    EXPECT_EQ(Elapsed(r), ticks + 1) << ticks;
    EXPECT_EQ(Boot().Hardware().PauseCount(), ticks) << ticks;
  }
}

// The lower bound adds up as 1 tick for the zero wait, 1 for the read that takes the new start and
// 0x400001 for the full wait, together 0x400003. The upper bound leaves room for two extra ticks.
TEST_F(Cpu, TickDelayOfAFullWaitIsAZeroWaitThenOneFullWait) {
  DelayTimerTicks(0x400000);
  const sim::AccessRecord& r = TimerReads(Boot().Hardware());
  // 0 + 1 ticks, a new start, then 0x400000 + 1 ticks; a read may pass two ticks at once.
  EXPECT_GE(Elapsed(r), 0x400003u);
  EXPECT_LE(Elapsed(r), 0x400005u);
}

TEST_F(Cpu, TickDelayRunsAcrossTheCounterWrap) {
  const UINT64 tick = 0xFFFFF0;
  // Rounds the time up: a truncated quotient could stop a fraction before the wanted tick and
  // leave the counter one short of it.
  Boot().Clock().AdvanceNanoseconds((tick * 1'000'000'000 + sim::VirtualClock::kPmTimerHz - 1) /
                                    sim::VirtualClock::kPmTimerHz);
  ASSERT_EQ(Boot().Clock().PmTimerCount(), tick);
  DelayTimerTicks(0x20);
  const sim::AccessRecord& r = TimerReads(Boot().Hardware());
  EXPECT_EQ(r.value, tick);
  // 0x21 ticks past 0xFFFFF0 is 0x1000011, which a 24-bit counter shows as 0x11.
  EXPECT_GE(r.lastValue, 0x11u) << "ended before the counter wrapped and reached 0x11";
  EXPECT_LT(r.lastValue, 0x20u);
  EXPECT_GE(Elapsed(r), 0x21u);
  EXPECT_LE(Elapsed(r), 0x22u);
}

TEST_F(Cpu, SlowTimerReadsStillWaitLongEnough) {
  SupportBootSpec spec;
  spec.hardware.pmTimerTicksPerRead = 7;
  Restart(spec);
  DelayTimerTicks(100);
  const sim::AccessRecord& r = TimerReads(Boot().Hardware());
  // At about 7 ticks per read, the first read past 100 ticks falls near 105. The largest value
  // accepted is 108, one read's step beyond the minimum of 101.
  EXPECT_GE(Elapsed(r), 101u);
  EXPECT_LT(Elapsed(r), 101u + 8);
}

struct MicrosecondCase {
  UINT64 microseconds;
  UINT32 ticks;
};

// The PM timer runs at 3.579545 MHz, so 10 us is 35.8 ticks and 100 us is 357.95, cut to 35 and
// 357. The elapsed count is one higher because the wait ends at the first read past the request.
TEST_F(Cpu, MicrosecondDelayConvertsToTruncatedTicks) {
  const MicrosecondCase cases[] = {{0, 0}, {10, 35}, {15, 53}, {100, 357}};
  for (const MicrosecondCase& c : cases) {
    Restart({});
    EXPECT_EQ(DelayMicroseconds(c.microseconds), c.microseconds);
    const sim::AccessRecord& r = TimerReads(Boot().Hardware());
    EXPECT_EQ(Elapsed(r), c.ticks + 1) << c.microseconds << " us";
  }
}

TEST_F(Cpu, CalibrationWindowWaits364TicksAndRestoresTheInterruptFlag) {
  // Both starting states are needed: a window that just turned interrupts on at its end would pass
  // with the flag set and fail with it clear.
  for (bool enabled : {true, false}) {
    SupportBootSpec spec;
    spec.hardware.interruptsEnabled = enabled;
    Restart(spec);
    StartupCalibrationWindow();
    const sim::AccessRecord& r = TimerReads(Boot().Hardware());
    EXPECT_EQ(Elapsed(r), 364u);
    EXPECT_EQ(r.count, 365u);
    EXPECT_EQ(Boot().Hardware().InterruptsEnabled(), enabled);
    EXPECT_EQ((ReadFlags() & FLAGS_INTERRUPT_ENABLE) != 0, enabled);
  }
}

// A timer that notes the interrupt flag at every read, starting just before the wrap.
TEST_F(Cpu, CalibrationWindowMasksInterruptsWhileItWaits) {
  sim::MachineHardware& hw = Boot().Hardware();
  std::vector<bool> enabledAtRead;
  UINT32 counter = 0xFFFF00;
  // Takes over the timer port and advances once per read. Starting at 0xFFFF00, the counter wraps
  // after 256 reads, so the 365 reads run through the wrap and the last one returns 0x6C.
  hw.MapPorts(0x1808, 4, sim::PortDevice{[&](UINT16, UINT8) {
                                           enabledAtRead.push_back(hw.InterruptsEnabled());
                                           return (counter++) & 0xFFFFFF;
                                         },
                                         {}});
  // Without interrupts on at the start, finding them off at every read would prove nothing about
  // the masking.
  ASSERT_TRUE(hw.InterruptsEnabled());
  StartupCalibrationWindow();
  EXPECT_EQ(enabledAtRead.size(), 365u);
  EXPECT_EQ(std::count(enabledAtRead.begin(), enabledAtRead.end(), true), 0);
  EXPECT_TRUE(hw.InterruptsEnabled());
}

TEST_F(Cpu, ProcessorOperationsReachTheMachine) {
  sim::MachineHardware& hw = Boot().Hardware();
  InterruptsOff();
  EXPECT_FALSE(hw.InterruptsEnabled());
  EXPECT_EQ(ReadFlags() & FLAGS_INTERRUPT_ENABLE, 0u);
  InterruptsOn();
  EXPECT_TRUE(hw.InterruptsEnabled());
  EXPECT_EQ(ReadFlags() & FLAGS_INTERRUPT_ENABLE, FLAGS_INTERRUPT_ENABLE);
  UINT64 pauses = hw.PauseCount();
  PauseProcessor();
  EXPECT_EQ(hw.PauseCount(), pauses + 1);
}

TEST_F(Cpu, CpuidQueryStoresOnlyTheRegistersAskedFor) {
  SupportBootSpec spec;
  // The values are the leaf number, then EAX, EBX, ECX and EDX; four different numbers make a
  // swapped register show.
  spec.hardware.cpuidLeaves.push_back({7, 0x11, 0x22, 0x33, 0x44});
  Restart(spec);
  UINT32 a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(CpuidQuery(7, &a, &b, &c, &d), 7u);
  EXPECT_EQ(a, 0x11u);
  EXPECT_EQ(b, 0x22u);
  EXPECT_EQ(c, 0x33u);
  EXPECT_EQ(d, 0x44u);
  UINT32 onlyEcx = 0;
  EXPECT_EQ(CpuidQuery(7, nullptr, nullptr, &onlyEcx, nullptr), 7u);
  EXPECT_EQ(onlyEcx, 0x33u);
}

struct SignatureCase {
  UINT32 eax;
  UINT32 signature;
  UINT32 stepping;
};

// The all-ones row exposes the masks: the signature keeps bits 4-11 and 16-27, the stepping bits
// 0-3, and bits 12-15 and 28-31 reach neither.
TEST_F(Cpu, SignatureAndSteppingSplitCpuidLeaf1) {
  const SignatureCase cases[] = {
      {0x806C0 + 1, 0x806C0, 1},
      {0x806C0, 0x806C0, 0},
      {0xFFFFFFFF, 0x0FFF0FF0, 15},
      {0x000A0655, 0x000A0650, 5},
  };
  for (const SignatureCase& c : cases) {
    SupportBootSpec spec;
    spec.hardware.cpuidLeaf1Eax = c.eax;
    Restart(spec);
    EXPECT_EQ(CpuSignature(), c.signature) << std::hex << c.eax;
    EXPECT_EQ(CpuStepping(), c.stepping) << std::hex << c.eax;
  }
}

struct PchCase {
  UINT16 deviceId;
  UINT8 revisionId;
  UINT8 series;
  UINT8 revisionCode;
};

// Both ends of each 32-ID range are tried, 0x4380-0x439F and 0xA080-0xA09F, and an ID outside them
// gives series 0xFF with the revision unchanged. The translated series 2 codes are 0x10 lower,
// wrapping 0x00 to 0xF0, but only for listed revisions: 0x50 and 0x02 stay as they are.
TEST_F(Cpu, PchSeriesAndRevisionCodeFromItsConfigurationSpace) {
  const PchCase cases[] = {
      {0x4380, 0x10, 1, 0x10},         // series 1: the revision ID unchanged
      {0x4380 + 0x1F, 0x00, 1, 0x00},
      {0xA080, 0x10, 2, 0x00},         // series 2: translated
      {0xA080 + 0x1F, 0x00, 2, 0xF0},
      {0xA085, 0x01, 2, 0xF1},
      {0xA085, 0x11, 2, 0x01},
      {0xA085, 0x20, 2, 0x10},
      {0xA085, 0x21, 2, 0x11},
      {0xA085, 0x30, 2, 0x20},
      {0xA085, 0x31, 2, 0x21},
      {0xA085, 0x40, 2, 0x30},
      {0xA085, 0x41, 2, 0x31},
      {0xA085, 0x50, 2, 0x50},         // not in the table: unchanged
      {0xA085, 0x02, 2, 0x02},
      {0x4380 - 0x20, 0x10, 0xFF, 0x10},
      {0xA080 + 0x20, 0x00, 0xFF, 0x00},
      {0xFFFF, 0xFF, 0xFF, 0xFF},      // no bridge
  };
  for (const PchCase& c : cases) {
    SupportBootSpec spec;
    spec.hardware.pchDeviceId = c.deviceId;
    spec.hardware.pchRevisionId = c.revisionId;
    Restart(spec);
    EXPECT_EQ(PchSeries(), c.series) << std::hex << c.deviceId;
    EXPECT_EQ(PchRevisionCode(), c.revisionCode) << std::hex << c.deviceId << " rev " << int{c.revisionId};
  }
}

TEST_F(Cpu, PchIdsAreReadAtTheirRegistersWithTheirWidths) {
  // Drops the accesses recorded so far, so the loop below judges only those of the two calls.
  Boot().Hardware().ClearAccesses();
  PchSeries();
  PchRevisionCode();
  bool deviceId = false, revisionId = false;
  for (const sim::AccessRecord& r : Boot().Hardware().Accesses()) {
    ASSERT_EQ(r.kind, sim::AccessKind::MmioRead);
    // 0xC00F8000 is bus 0, device 31, function 0 in memory-mapped configuration space (31 << 15 is
    // 0xF8000). Offset 2 holds the 16-bit device ID and offset 8 the 8-bit revision ID. The flags
    // record that each was read at least once, while the check below rejects any other read.
    deviceId |= r.address == 0xC00F8002 && r.width == 2;
    revisionId |= r.address == 0xC00F8008 && r.width == 1;
    EXPECT_TRUE((r.address == 0xC00F8002 && r.width == 2) || (r.address == 0xC00F8008 && r.width == 1))
        << std::hex << r.address << " width " << int{r.width};
  }
  EXPECT_TRUE(deviceId);
  EXPECT_TRUE(revisionId);
}

}  // namespace
