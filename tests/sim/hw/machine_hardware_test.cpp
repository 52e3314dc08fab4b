// The machine model as firmware code reaches it: through the hardware-access functions and the
// table the loader would install.
#include "sim/hw/machine_hardware.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/hw.h"
#include "platform/hw_ops.h"
#include "sim/core/boot.h"
#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"

namespace sim {
namespace {

// Exercises a simulated machine's ports, memory window, CPUID, flags, pause and halt, mostly
// through the Hw functions, which reach the current model by way of PlatformHwOpsSlot. The fixture
// installs a default machine before a test, and a test that needs other hardware calls Build again
// with its own description. Clock time carries over between such builds, because the clock belongs
// to the fixture and not to the model. The constant is the configuration space of device 31,
// function 0 on bus 0: with 1 << 15 bytes to a device it comes to 0xC00F8000.
constexpr UINTN kPch = 0xC0000000 + (31 << 15);

class MachineHardwareTest : public testing::Test {
 protected:
  // Destroys the old model before constructing the new one, then repoints the slot, which would
  // otherwise still name the table of a machine that is gone. Pointers taken from the former
  // machine are invalid after the call.
  void Build(const HardwareSpec& spec) {
    hw_.reset();
    hw_ = std::make_unique<MachineHardware>(spec, clock_);
    PlatformHwOpsSlot = hw_->Ops();
  }
  void SetUp() override { Build(HardwareSpec{}); }
  // The fixture's members are destroyed after TearDown, so the slot is cleared first and never
  // outlives the table it points to.
  void TearDown() override { PlatformHwOpsSlot = nullptr; }

  // Declared before the model so that it is destroyed after it: the model goes on using the clock
  // it was given.
  VirtualClock clock_;
  std::unique_ptr<MachineHardware> hw_;
};

TEST_F(MachineHardwareTest, OpsTableCarriesTheMachineAsContext) {
  const PLATFORM_HW_OPS* ops = hw_->Ops();
  EXPECT_EQ(ops->Version, PLATFORM_HW_OPS_VERSION);
  EXPECT_EQ(ops->Context, hw_.get());
}

TEST_F(MachineHardwareTest, EachPmTimerReadPassesTheConfiguredTicks) {
  for (UINT32 ticksPerRead : {1u, 3u, 1000u}) {
    HardwareSpec spec;
    spec.pmTimerTicksPerRead = ticksPerRead;
    Build(spec);
    SCOPED_TRACE(ticksPerRead);
    UINT32 previous = HwIoRead32(0x1808);
    for (int i = 0; i < 2000; ++i) {
      const UINT32 now = HwIoRead32(0x1808);
      // The mask keeps the difference right across a wrap: from 0xFFFFFF to 1 it gives 2.
      const UINT32 delta = (now - previous) & 0xFFFFFF;
      // The step is rounded up to whole nanoseconds, so now and then one tick more passes.
      ASSERT_GE(delta, ticksPerRead);
      // A tick lasts about 279.4 ns, so a one-tick step is 280 ns; the surplus of about 0.6 ns
      // adds up to an extra tick roughly every 440 reads.
      ASSERT_LE(delta, ticksPerRead + 1);
      previous = now;
    }
  }
  // With zero ticks per read, a loop that does nothing but read the timer would see it stand
  // still, so the constructor refuses the value.
  EXPECT_THROW(MachineHardware(HardwareSpec{.pmTimerTicksPerRead = 0}, clock_), std::invalid_argument);
}

TEST_F(MachineHardwareTest, PmTimerIs24BitsAndWraps) {
  // Park the clock 3 ticks before the counter wraps.
  clock_.AdvanceNanoseconds(((1ull << 24) - 3) * 1'000'000'000 / VirtualClock::kPmTimerHz + 1);
  // A read returns the count before it lets time pass, so at one tick per read the values run
  // 0xFFFFFD, 0xFFFFFE, 0xFFFFFF, 0, 1, 2.
  UINT32 values[6];
  for (UINT32& v : values) v = HwIoRead32(0x1808);
  // The division in the advance rounds down; the 1 ns added to it brings the clock up to the tick,
  // without which the count could still be 0xFFFFFC.
  EXPECT_EQ(values[0], 0xFFFFFDu);
  for (UINT32 v : values) EXPECT_LE(v, 0xFFFFFFu);
  EXPECT_LT(values[5], 8u);  // past the wrap
}

// Timer reads share one record although their values differ, with the first and last values kept,
// while writes join a record when the value repeats. The pauses in between do not break the run.
TEST_F(MachineHardwareTest, BusyWaitOfManyTimerReadsStaysAFewRecords) {
  hw_->ClearAccesses();
  const UINT64 startNs = clock_.Nanoseconds();
  for (int i = 0; i < 100000; ++i) {
    (void)HwIoRead32(0x1808);
    HwPause();
  }
  HwIoWrite8(0x80, 0x11);
  HwIoWrite8(0x80, 0x11);
  HwIoWrite8(0x80, 0x22);

  ASSERT_EQ(hw_->Accesses().size(), 3u);
  const AccessRecord& wait = hw_->Accesses()[0];
  EXPECT_EQ(wait.kind, AccessKind::PortRead);
  EXPECT_EQ(wait.width, 4);
  EXPECT_EQ(wait.address, 0x1808u);
  EXPECT_EQ(wait.count, 100000u);
  EXPECT_EQ(wait.value, 0u);
  // There are 99999 steps between 100000 reads, each of at least one tick.
  EXPECT_GE((wait.lastValue - wait.value) & 0xFFFFFF, 99999u);
  EXPECT_EQ(hw_->Accesses()[1].count, 2u);  // equal writes collapse
  EXPECT_EQ(hw_->Accesses()[1].value, 0x11u);
  EXPECT_EQ(hw_->Accesses()[2].count, 1u);  // a different value does not
  // This counts accesses, not records: 100000 reads and 3 writes.
  EXPECT_EQ(hw_->PortAccessCount(), 100003u);
  EXPECT_EQ(hw_->PauseCount(), 100000u);
  EXPECT_GE(clock_.Nanoseconds() - startNs, 100000u * 279);
}

TEST_F(MachineHardwareTest, PchIdentityIsReadThroughThePciWindow) {
  HardwareSpec spec;
  spec.pchDeviceId = 0xA09F;
  spec.pchRevisionId = 0x21;
  Build(spec);
  EXPECT_EQ(HwMmioRead16(kPch + 0), 0x8086);
  EXPECT_EQ(HwMmioRead16(kPch + 2), 0xA09F);
  EXPECT_EQ(HwMmioRead8(kPch + 8), 0x21);
  // The device ID is the upper half of the first dword and the vendor ID the lower, so the byte at
  // offset 3 is the device ID's high byte.
  EXPECT_EQ(HwMmioRead32(kPch + 0), 0xA09F8086u);
  EXPECT_EQ(HwMmioRead8(kPch + 3), 0xA0);
}

TEST_F(MachineHardwareTest, AbsentFunctionsReadAllOnesOfTheWidthAndIgnoreWrites) {
  struct Case {
    UINTN address;
    UINT8 width;
    UINT32 expected;
  };
  // Device 5, function 2 on bus 0, which is 0xC002A000: the function number sits in the bits from
  // 12 up, the device number from 15 up.
  const UINTN absent = 0xC0000000 + (5 << 15) + (2 << 12);
  const Case cases[] = {
      {absent, 1, 0xFF},
      {absent + 2, 2, 0xFFFF},
      {absent + 0x40, 4, 0xFFFFFFFF},
      {kPch + (1 << 12), 4, 0xFFFFFFFF},     // 31:1 not described
      {0xC0100000, 4, 0xFFFFFFFF},           // bus 1
      {0xFED00000, 2, 0xFFFF},               // nothing mapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " width " << int{c.width});
    // The model is called directly because the width comes from the table. Zero is written first,
    // so a model that stored it would fail the read that follows.
    hw_->MmioWrite(c.address, c.width, 0);
    EXPECT_EQ(hw_->MmioRead(c.address, c.width), c.expected);
  }
  // A read that crosses from the end of the PCH's space into an absent function.
  EXPECT_EQ(HwMmioRead32(kPch + 0xFFE), 0xFFFF0000u);
}

TEST_F(MachineHardwareTest, ConfigRegistersKeepWritesButIdsAreReadOnly) {
  HwMmioWrite16(kPch + 0x04, 0x0007);  // command
  HwMmioWrite32(kPch + 0x40, 0xDEADBEEF);
  HwMmioWrite16(kPch + 0x02, 0x1234);  // device ID
  EXPECT_EQ(HwMmioRead16(kPch + 0x04), 0x0007);
  EXPECT_EQ(HwMmioRead32(kPch + 0x40), 0xDEADBEEFu);
  // Bytes are stored low end first, EF BE AD DE, so offset 0x41 holds the second.
  EXPECT_EQ(HwMmioRead8(kPch + 0x41), 0xBE);
  EXPECT_EQ(HwMmioRead16(kPch + 0x02), 0x4388);
}

TEST_F(MachineHardwareTest, DescribedFunctionsCarryTheirIdsAndConfigBytes) {
  HardwareSpec spec;
  // The config entries lay raw bytes over the space at their offsets. The one at 0xFFE fills the
  // last two of the 4096 bytes and is still accepted.
  spec.pciFunctions.push_back({.device = 0x1C, .function = 4, .vendorId = 0x8086, .deviceId = 0x7ABC,
                               .revisionId = 0x11, .classCode = 0x060400, .headerType = 1,
                               .config = {{0x19, {0x02}}, {0xFFE, {0xAA, 0xBB}}}});
  spec.pciFunctions.push_back({.device = 31, .function = 0, .deviceId = 0x4380, .revisionId = 0x10});
  Build(spec);
  const UINTN rp = 0xC0000000 + (0x1C << 15) + (4 << 12);
  EXPECT_EQ(HwMmioRead32(rp), 0x7ABC8086u);
  // The class code fills the three bytes above the revision ID: 0x060400 and 0x11 make 0x06040011.
  EXPECT_EQ(HwMmioRead32(rp + 8), 0x06040011u);
  EXPECT_EQ(HwMmioRead8(rp + 0x0E), 1);
  EXPECT_EQ(HwMmioRead8(rp + 0x19), 2);
  EXPECT_EQ(HwMmioRead16(rp + 0xFFE), 0xBBAA);
  EXPECT_EQ(HwMmioRead16(kPch + 2), 0x4380);  // the entry for 31:0 replaces the defaults

  // One past each limit: devices end at 31, functions at 7, and two bytes at 0xFFF would run over
  // the end of the space.
  const PciFunctionSpec bad[] = {{.device = 32}, {.device = 1, .function = 8},
                                 {.device = 2, .config = {{0xFFF, {1, 2}}}}};
  for (const PciFunctionSpec& f : bad)
    EXPECT_THROW(MachineHardware(HardwareSpec{.pciFunctions = {f}}, clock_), std::invalid_argument);
  // An entry may replace the built-in 31:0, but two entries for the same function are refused.
  EXPECT_THROW(MachineHardware(HardwareSpec{.pciFunctions = {{.device = 3}, {.device = 3}}}, clock_),
               std::invalid_argument);
}

TEST_F(MachineHardwareTest, CpuidLeafOneFromItsOwnFieldOthersFromTheLeafTableUnknownZero) {
  HardwareSpec spec;
  spec.cpuidLeaf1Eax = 0x806C1;
  // The table's EAX for leaf 1 is a decoy: cpuidLeaf1Eax wins over 0x999, while ECX is taken from
  // the table.
  spec.cpuidLeaves = {{.leaf = 0, .eax = 0x1B, .ebx = 0x756E6547}, {.leaf = 1, .eax = 0x999, .ecx = 0x7FFAFBFF}};
  Build(spec);
  UINT32 a = 1, b = 1, c = 1, d = 1;
  HwCpuid(1, &a, &b, &c, &d);
  EXPECT_EQ(a, 0x806C1u);
  EXPECT_EQ(c, 0x7FFAFBFFu);
  HwCpuid(0, &a, &b, &c, &d);
  EXPECT_EQ(a, 0x1Bu);
  EXPECT_EQ(b, 0x756E6547u);
  HwCpuid(0x80000008, &a, &b, &c, &d);
  // EAX and EBX still held leaf 0's values before this call, so zero shows that an unknown leaf
  // overwrites them.
  EXPECT_EQ(a | b | c | d, 0u);
}

TEST_F(MachineHardwareTest, FlagsCarryTheInterruptFlagInBit9AndBit1Always) {
  EXPECT_EQ(HwReadFlags(), HW_FLAGS_IF | 2);
  HwInterruptsDisable();
  EXPECT_EQ(HwReadFlags(), 2u);
  EXPECT_FALSE(hw_->InterruptsEnabled());
  HwInterruptsEnable();
  EXPECT_EQ(HwReadFlags(), HW_FLAGS_IF | 2);

  Build(HardwareSpec{.interruptsEnabled = false});
  EXPECT_EQ(HwReadFlags() & HW_FLAGS_IF, 0u);
}

TEST_F(MachineHardwareTest, PauseSpendsTheConfiguredTime) {
  Build(HardwareSpec{.pauseNanoseconds = 40});
  const UINT64 before = clock_.Nanoseconds();
  HwPause();
  HwPause();
  EXPECT_EQ(clock_.Nanoseconds() - before, 80u);
}

TEST_F(MachineHardwareTest, MappedDevicesSeeTheirAccessesAndUnmappedPortsReadOnes) {
  UINT32 lastWrite = 0;
  UINT16 lastPort = 0;
  // Five ports from 0x62 reach up to 0x66, the last one the device answers. The write callback
  // refers to locals of this test, so the device must not be accessed after the body ends.
  hw_->MapPorts(0x62, 5, PortDevice{[](UINT16 port, UINT8) -> UINT32 { return port == 0x66 ? 0x08 : 0x5A; },
                                    [&](UINT16 port, UINT8, UINT32 value) {
                                      lastPort = port;
                                      lastWrite = value;
                                    }});
  EXPECT_EQ(HwIoRead8(0x66), 0x08);
  EXPECT_EQ(HwIoRead8(0x62), 0x5A);
  HwIoWrite8(0x66, 0x0F);
  EXPECT_EQ(lastPort, 0x66);
  EXPECT_EQ(lastWrite, 0x0Fu);
  EXPECT_EQ(HwIoRead8(0x70), 0xFF);
  EXPECT_EQ(HwIoRead16(0x70), 0xFFFF);
  EXPECT_EQ(HwIoRead32(0x70), 0xFFFFFFFFu);

  // A later mapping takes precedence, the PM timer's ports included.
  hw_->MapPorts(0x180A, 1, PortDevice{[](UINT16, UINT8) -> UINT32 { return 0x77; }, {}});
  EXPECT_EQ(HwIoRead8(0x180A), 0x77);
  // Two reads of one register differ because a timer read itself moves the clock on, whichever of
  // them runs first.
  EXPECT_NE(HwIoRead32(0x1808), HwIoRead32(0x1808));  // the others still count

  // A later mapping claims registers inside the PCI window.
  hw_->MapMmio(kPch + (1 << 12) + 0xD0, 8, MmioDevice{[](UINTN, UINT8) -> UINT32 { return 0x1234; }, {}});
  // Function 31:1 is not described and would read 0xFFFF here without the mapping.
  EXPECT_EQ(HwMmioRead16(kPch + (1 << 12) + 0xD0), 0x1234);
  EXPECT_EQ(HwMmioRead16(kPch + 2), 0x4388);
}

TEST_F(MachineHardwareTest, HaltEndsTheBootAndLogsIt) {
  // The fixture's machine was built without a log, so the halt entry has to arrive through the
  // active boot. Log and boot are declared before the scope and so outlive it.
  BootLog log;
  Boot boot;
  boot.log = &log;
  ActiveBootScope scope(boot);
  bool returned = false;
  // Caught by hand so that the reason can be checked; the flag covers the case where HwHalt comes
  // back without throwing.
  try {
    HwHalt();
    returned = true;
  } catch (const BootEnded& ended) {
    EXPECT_EQ(ended.reason, BootEnded::Reason::Halt);
  }
  EXPECT_FALSE(returned);
  ASSERT_EQ(log.Entries(log_category::kBoot).size(), 1u);
  EXPECT_EQ(log.Entries(log_category::kBoot)[0].text, "halt");
}

}  // namespace
}  // namespace sim
