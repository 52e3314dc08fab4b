// The shipped kind of image (a target .efi) run by the CPU emulator: hardware, calls across the
// two worlds, processor state and faults, through the emulator's test image.
#include <csignal>

#include "sim/core/boot_ended.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/virtual_clock.h"
#include "sim/services/pool.h"
#include "tests/sim/emulator/emulator_fixture.h"

namespace sim::test {
namespace {

// Boots the emulator's test image, calls it through the function pointers of its protocol, and
// checks from the host side what arrived: port and MMIO accesses, interrupt state, virtual time,
// callback arguments. Callbacks are plain functions, so they find their test's data through the
// globals gRecorded, gEngine and gRecursing, which a test sets before the call. Guest faults and a
// halt come back as C++ exceptions thrown out of the protocol call; after a fault the engine's
// call depth must be zero again.
constexpr UINT64 kFlagsIf = 1u << 9;

TEST(CpuEngine, RunsTheEntryPointOfATargetImage) {
  EmulatorBoot boot;
  EFI_HANDLE handle = nullptr;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start(&handle);
  ASSERT_NE(guest, nullptr);
  // The interface is the image's own, in guest memory.
  EXPECT_TRUE(boot.engine().GuestMemory().Contains(guest));
  EXPECT_EQ(guest->NotifyCount, 0u);
  EXPECT_GE(boot.engine().Cpu().GuestEntries(), 1u);
}

struct PortCase {
  UINT16 port;
  UINT8 width;
  UINT32 value;
};

TEST(CpuEngine, PortWritesOfEachWidthReachTheMachine) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  for (const PortCase& c : {PortCase{0x80, 1, 0x5A}, PortCase{0x84, 2, 0xBEEF}, PortCase{0x88, 4, 0xDEADBEEF}}) {
    // Starting the image and the previous round may have left accesses in the log; once cleared,
    // it must hold exactly the one write made next.
    boot.boot().hardware->ClearAccesses();
    guest->PortWrite(c.port, c.width, c.value);
    const auto accesses = boot.boot().hardware->Accesses();
    ASSERT_EQ(accesses.size(), 1u) << c.port;
    EXPECT_EQ(accesses[0].kind, AccessKind::PortWrite);
    EXPECT_EQ(accesses[0].address, c.port);
    EXPECT_EQ(accesses[0].width, c.width);
    EXPECT_EQ(accesses[0].value, c.value);
  }
}

TEST(CpuEngine, PortReadsOfEachWidthComeFromTheMachine) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  // The handler returns 32 bits whatever the width, so narrowing must happen on the way to the
  // guest. For port 0x301 it gives 0xA1B2C6D5, of which a two-byte read keeps 0xC6D5.
  boot.boot().hardware->MapPorts(0x300, 4, {[](UINT16 port, UINT8 width) -> UINT32 { return 0xA1B2C3D4u + port; }, {}});
  EXPECT_EQ(guest->PortRead(0x300, 1), (0xA1B2C3D4u + 0x300) & 0xFF);
  EXPECT_EQ(guest->PortRead(0x301, 2), (0xA1B2C3D4u + 0x301) & 0xFFFF);
  EXPECT_EQ(guest->PortRead(0x300, 4), 0xA1B2C3D4u + 0x300);
  EXPECT_EQ(guest->PortRead(0x500, 2), 0xFFFFu);  // unmapped
  // The PM timer: the virtual clock advances by a read, as in the host build.
  const UINT64 before = boot.boot().clock->Nanoseconds();
  // Sampled before the guest reads the timer, because that read itself moves the clock on, as the
  // last check shows.
  const UINT32 expected = boot.boot().clock->PmTimerCount();
  EXPECT_EQ(guest->PortRead(MachineHardware::kPmTimerPort, 4), expected);
  EXPECT_GT(boot.boot().clock->Nanoseconds(), before);
}

struct MmioCase {
  UINTN address;
  UINT8 width;
  UINT32 value;
};

TEST(CpuEngine, MmioOfEachWidthReachesTheMachine) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  // Writable registers of the PCH's configuration space (0:31.0) through the PCI window.
  const UINTN pch = MachineHardware::kPciConfigBase + (31 << 15);
  for (const MmioCase& c : {MmioCase{pch + 0x40, 1, 0x5A}, MmioCase{pch + 0x44, 2, 0xBEEF},
                            MmioCase{pch + 0x48, 4, 0xDEADBEEF}}) {
    guest->MmioWrite(c.address, c.width, c.value);
    EXPECT_EQ(boot.boot().hardware->MmioRead(c.address, c.width), c.value) << c.width;
    EXPECT_EQ(guest->MmioRead(c.address, c.width), c.value) << c.width;
  }
  // The vendor ID, a read-only register, as the host side reads it.
  EXPECT_EQ(guest->MmioRead(pch, 2), boot.boot().hardware->MmioRead(pch, 2));
  EXPECT_EQ(guest->MmioRead(0xFED00000, 4), 0xFFFFFFFFu);  // nothing there
}

TEST(CpuEngine, CpuidAnswersWithTheMachinesValues) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  UINT32 regs[4] = {};
  guest->Cpuid(1, regs);
  EXPECT_EQ(regs[0], GuestMachine().hardware.cpuidLeaf1Eax);
  guest->Cpuid(0x40000000, regs);
  EXPECT_EQ(regs[0], 0x11111111u);
  EXPECT_EQ(regs[1], 0x22222222u);
  EXPECT_EQ(regs[2], 0x33333333u);
  EXPECT_EQ(regs[3], 0x44444444u);
  guest->Cpuid(7, regs);  // a leaf the machine does not list
  EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0u);
}

TEST(CpuEngine, TheInterruptFlagIsTheMachines) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  MachineHardware& hw = *boot.boot().hardware;
  EXPECT_EQ(guest->SetInterrupts(FALSE) & kFlagsIf, 0u);  // cli, then pushfq
  EXPECT_FALSE(hw.InterruptsEnabled());
  EXPECT_EQ(guest->ReadFlags() & kFlagsIf, 0u);
  EXPECT_NE(guest->SetInterrupts(TRUE) & kFlagsIf, 0u);  // sti
  EXPECT_TRUE(hw.InterruptsEnabled());
  hw.SetInterrupts(false);  // the host side changes it
  EXPECT_EQ(guest->ReadFlags() & kFlagsIf, 0u);
  hw.SetInterrupts(true);
  EXPECT_NE(guest->ReadFlags() & kFlagsIf, 0u);
}

TEST(CpuEngine, PauseReachesTheMachine) {
  Machine machine = GuestMachine();
  machine.hardware.pauseNanoseconds = 7;
  EmulatorBoot boot(machine);
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  // Booting may already have used time and pauses, so both are compared as differences: 100 pauses
  // of 7 ns each must add 700 ns.
  const UINT64 before = boot.boot().clock->Nanoseconds();
  const UINT64 pauses = boot.boot().hardware->PauseCount();
  guest->Pause(100);
  EXPECT_EQ(boot.boot().hardware->PauseCount() - pauses, 100u);
  EXPECT_EQ(boot.boot().clock->Nanoseconds() - before, 700u);
}

// What the guest passed to a host function.
struct Recorded {
  // In the x64 EFIAPI convention the first four arguments travel in registers and the rest on the
  // stack, so eight cover both.
  UINT64 args[8] = {};
  int calls = 0;
  // Guest calls in progress when the host function ran: 1 from a direct call, 2 from a
  // notification run inside another guest call.
  int depth = 0;
};
Recorded* gRecorded = nullptr;
// RecordArguments dereferences this as well as gRecorded, so it must be set even by a test that
// does not look at the depth.
CpuEngine* gEngine = nullptr;

// Keeps its arguments and the current depth for the test, and returns the sum, so one call checks
// values going out and a result coming back. A later call overwrites args; only the call count
// accumulates.
UINT64 EFIAPI RecordArguments(UINT64 a1, UINT64 a2, UINT64 a3, UINT64 a4, UINT64 a5, UINT64 a6, UINT64 a7, UINT64 a8) {
  const UINT64 args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  std::copy(args, args + 8, gRecorded->args);
  ++gRecorded->calls;
  gRecorded->depth = gEngine->Depth();
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8;
}

TEST(CpuEngine, AGuestCallsTheHostWithMoreThanFourArguments) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  Recorded recorded;
  gRecorded = &recorded;
  gEngine = &boot.engine().Cpu();
  // The arguments 1 to 8 add up to 36, and the guest adds 0x100 to the callback's result, which
  // shows that the result got back into guest code.
  EXPECT_EQ(guest->CallWithEightArguments(RecordArguments), 36u + 0x100);
  EXPECT_EQ(recorded.calls, 1);
  for (UINT64 i = 0; i < 8; ++i) EXPECT_EQ(recorded.args[i], i + 1);
  EXPECT_EQ(recorded.depth, 1);
}

// A narrow argument's register keeps upper bits the caller left there; they may read as one of
// its code addresses, which must not cross as a native stub.
TEST(CpuEngine, ANarrowArgumentReachesTheHostAsTheGuestPassedIt) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  Recorded recorded;
  gRecorded = &recorded;
  gEngine = &boot.engine().Cpu();
  (void)guest->CallWithNarrowArgument(RecordArguments, 9);
  ASSERT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.args[0], 1u);
  EXPECT_EQ(recorded.args[1] & 0xFF, 9u);
  // The upper bits are the guest's code address, left as they were.
  const UINT64 readFlags = boot.engine().Cpu().GuestFunctionOf(reinterpret_cast<UINT64>(guest->ReadFlags));
  // The low byte holds the 9 that was passed, so it is masked out. GuestFunctionOf turns the
  // pointer the host sees into the guest's own address, which the remaining bits must match.
  EXPECT_EQ(recorded.args[1] & ~UINT64{0xFF}, readFlags & ~UINT64{0xFF});
}

TEST(CpuEngine, OneGuestsSignalRunsAnotherGuestsNotification) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* a = boot.Start();
  EMULATOR_TEST_PROTOCOL* b = boot.Start();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  Recorded recorded;
  gRecorded = &recorded;
  gEngine = &boot.engine().Cpu();
  EFI_EVENT event = nullptr;
  // The notification belongs to b and calls RecordArguments with numbers from 11 up to 18, which
  // tells this path from CallWithEightArguments and its 1 to 8.
  ASSERT_EQ(b->CreateNotifyEvent(RecordArguments, &event), EFI_SUCCESS);
  ASSERT_EQ(a->Signal(event), EFI_SUCCESS);  // at TPL_APPLICATION: the notification runs at once
  EXPECT_EQ(b->NotifyCount, 1u);
  EXPECT_EQ(a->NotifyCount, 0u);
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.args[0], 11u);
  EXPECT_EQ(recorded.args[7], 18u);
  EXPECT_EQ(recorded.depth, 2);  // a's Signal, then b's notification inside it
}

TEST(CpuEngine, AGuestFunctionHandedBackToAGuestIsCalledDirectly) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* a = boot.Start();
  EMULATOR_TEST_PROTOCOL* b = boot.Start();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // b's ReadFlags reaches the host as a native stub; a calls it as a callback.
  const UINT64 calls = boot.engine().Cpu().NativeCalls();
  const UINT64 flags = a->CallWithEightArguments(reinterpret_cast<EMULATOR_TEST_CALLBACK>(b->ReadFlags));
  // The 0x100 that a adds to the callback's result is taken off first, because a carry out of bit
  // 8 could change bit 9, the one tested.
  EXPECT_EQ((flags - 0x100) & kFlagsIf, kFlagsIf);
  EXPECT_EQ(boot.engine().Cpu().NativeCalls(), calls);  // no trip through the host
}

UINT64 EFIAPI DoNothing(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) { return 0; }

TEST(CpuEngine, SseStateAndFpuControlsSurviveCallsOut) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  // MXCSR sits above the 16 bits of the x87 control word. 0x1F80 and 0x37F are their usual
  // defaults, with floating-point exceptions masked; together they make 0x1F80037F.
  EXPECT_EQ(guest->FpuControls(), UINT64{0x1F80} << 16 | 0x37F);
  EXPECT_EQ(guest->SseAcrossCall(DoNothing, 10), 45u);  // (15 + 15) * 1.5
  EXPECT_EQ(guest->SseAcrossCall(DoNothing, 1000), 4500u);
}

// One fault to provoke and what the exception must report. The text need only occur somewhere in
// the message.
struct FaultCase {
  const char* name;
  UINT32 kind;
  GuestFault::Kind expected;
  const char* text;
};

class CpuEngineFault : public testing::TestWithParam<FaultCase> {};

// The fault surfaces as a GuestFault thrown through the protocol call. Its location must give both
// the offset in the image and the function's name, which needs the map directory that EmulatorBoot
// passes in.
TEST_P(CpuEngineFault, EndsTheCallNamingTheInstruction) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  try {
    guest->Fault(GetParam().kind);
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind, GetParam().expected);
    EXPECT_NE(fault.where.find("EmulatorTestGuest.efi+0x"), std::string::npos) << fault.where;
    EXPECT_NE(fault.where.find("(Fault+0x"), std::string::npos) << fault.where;
    EXPECT_NE(fault.text.find(GetParam().text), std::string::npos) << fault.text;
    // The exact instruction: the one at that offset is the one that faults.
    const auto* at = reinterpret_cast<const UINT8*>(fault.instruction);
    if (GetParam().kind == EmulatorFaultInvalidOpcode) EXPECT_EQ(at[0] == 0x0F && at[1] == 0x0B, true);
    // 0xF7 is the opcode byte that div and idiv share for operands wider than a byte.
    if (GetParam().kind == EmulatorFaultDivideError) EXPECT_EQ(at[0], 0xF7);
  }
  // The exception skipped the normal return from the guest, so the depth must have been undone on
  // the way out.
  EXPECT_EQ(boot.engine().Cpu().Depth(), 0);
}

// 0x8000000000000000 has bit 63 set and the bits below it clear, so it is not canonical and raises
// general protection, not a page fault. The names become gtest test names and so must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Kinds, CpuEngineFault,
                         testing::Values(FaultCase{"NullRead", EmulatorFaultNullRead, GuestFault::Kind::PageFault,
                                                   "page fault reading 0x10"},
                                         FaultCase{"NullWrite", EmulatorFaultNullWrite, GuestFault::Kind::PageFault,
                                                   "page fault writing 0x20"},
                                         FaultCase{"InvalidOpcode", EmulatorFaultInvalidOpcode,
                                                   GuestFault::Kind::InvalidOpcode, "invalid opcode"},
                                         FaultCase{"DivideError", EmulatorFaultDivideError,
                                                   GuestFault::Kind::DivideError, "divide error"},
                                         FaultCase{"NonCanonical", EmulatorFaultNonCanonical,
                                                   GuestFault::Kind::GeneralProtection,
                                                   "general protection fault reading 0x8000000000000000"}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(CpuEngine, AHaltEndsTheBoot) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  ASSERT_NE(guest, nullptr);
  try {
    guest->Halt();
    FAIL() << "the halt returned";
  } catch (const BootEnded& end) {
    EXPECT_EQ(end.reason, BootEnded::Reason::Halt);
  }
}

EMULATOR_TEST_PROTOCOL* gRecursing = nullptr;
// Enters the guest again from inside a host callback, and the guest calls back here, so each round
// nests one guest call deeper. Nothing here stops it; the engine's limit has to.
UINT64 EFIAPI CallAgain(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  return gRecursing->CallWithEightArguments(CallAgain);
}

TEST(CpuEngine, GuestCallsNestedTooDeepEndWithAFault) {
  EmulatorBoot boot;
  gRecursing = boot.Start();
  ASSERT_NE(gRecursing, nullptr);
  try {
    (void)gRecursing->CallWithEightArguments(CallAgain);
    FAIL() << "no end to the nesting";
  } catch (const GuestFault& fault) {
    EXPECT_EQ(fault.kind, GuestFault::Kind::TooDeep);
  }
  // Many levels were open when the fault was thrown, and the count must drop by all of them, not
  // just the innermost.
  EXPECT_EQ(boot.engine().Cpu().Depth(), 0);
  // The engine is usable afterwards.
  EXPECT_EQ(gRecursing->ReadFlags() & kFlagsIf, kFlagsIf);
}

TEST(CpuEngine, TheBootsPoolComesFromGuestMemory) {
  EmulatorBoot boot;
  ASSERT_NE(boot.Start(), nullptr);
  void* block = nullptr;
  // The allocation is made from the host side, yet the block must lie in the arena, where guest
  // code can use it.
  ASSERT_EQ(boot.bs()->AllocatePool(EfiBootServicesData, 100, &block), EFI_SUCCESS);
  EXPECT_TRUE(boot.engine().GuestMemory().Contains(block));
  EXPECT_EQ(boot.bs()->FreePool(block), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim::test
