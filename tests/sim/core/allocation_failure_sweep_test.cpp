// Whole boots with each of their allocations failing in turn, through the machine's allocation
// faults: every such boot ends as the boot without the fault did, or with the driver's failure
// logged, and keeps no more memory than it (the sanitizer build also sees the host's leaks).
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot_ended.h"
#include "sim/core/dispatcher.h"
#include "sim/services/pool.h"
#include "tests/sim/image/probe_fixture.h"

namespace sim::test {
namespace {

struct BootOutcome {
  std::optional<BootEnded::Reason> ended;  // none: completed
  EFI_RESET_TYPE resetType = EfiResetCold;
  UINT64 requests = 0;  // allocation requests of the boot
  UINT64 injected = 0;
  std::vector<Allocation> kept;  // live when the boot ended
  std::vector<LogEntry> records;
};

BootOutcome RunBoot(const Machine& machine) {
  BootOutcome outcome;
  BootLog log;
  VirtualClock clock(machine.hardware.clockEpoch);
  VariableStore nv;
  nv.Seed(machine.variables.nonVolatile);
  {
    BootSession session(machine, 0, log, clock, nv);
    try {
      (void)RunDispatcher(session);
    } catch (const BootEnded& end) {
      outcome.ended = end.reason;
      outcome.resetType = end.resetType;
    }
    session.Finish();
    const Pool& pool = *session.GetBoot().pool;
    outcome.requests = pool.Checkpoint() - 1;
    outcome.injected = pool.InjectedFailures();
    outcome.kept = pool.Outstanding();
  }
  outcome.records = log.Entries();
  return outcome;
}

UINTN Bytes(const std::vector<Allocation>& allocations) {
  UINTN bytes = 0;
  for (const Allocation& a : allocations) bytes += a.size;
  return bytes;
}

// An image record saying a driver failed: its load refused, its start refused, or its entry
// point returning an error.
bool DriverFailureLogged(const BootOutcome& outcome) {
  for (const LogEntry& e : outcome.records) {
    if (e.category != log_category::kImage) continue;
    const bool notLoaded = e.text.starts_with("LoadImage of ");
    const bool notStarted = e.text.find(" cannot start: ") != std::string::npos;
    const bool failed =
        e.text.find(" returned EFI_") != std::string::npos && e.text.find(" returned EFI_SUCCESS") == std::string::npos;
    if (notLoaded || notStarted || failed) return true;
  }
  return false;
}

constexpr EFI_GUID kSecondProbeFile = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};

Machine TwoProbes() {
  Machine machine = ProbeMachine("publish");
  AddDriver(machine.firmwareVolumes[0], kSecondProbeFile, "SecondProbe", ProbeImage());
  return machine;
}

TEST(AllocationFailureSweep, EveryAllocationOfABootFailingInTurnEndsTheBootSanely) {
  struct Case {
    const char* name;
    Machine machine;
  };
  const Case cases[] = {
      {"a driver that publishes", ProbeMachine("publish")},
      {"two drivers", TwoProbes()},
      {"a driver that exits", ProbeMachine("exit")},
      {"a driver that resets", ProbeMachine("reset")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BootOutcome baseline = RunBoot(c.machine);
    ASSERT_EQ(baseline.injected, 0u);
    ASSERT_GT(baseline.requests, 0u) << "a sweep over a boot that allocates nothing proves nothing";

    for (UINT64 n = 1; n <= baseline.requests + 1; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      Machine machine = c.machine;
      machine.allocationFaults.failNth = n;
      const BootOutcome faulted = RunBoot(machine);
      if (n > baseline.requests) {  // past the boot's last request nothing fails
        EXPECT_EQ(faulted.injected, 0u);
        continue;
      }
      EXPECT_EQ(faulted.injected, 1u);
      const bool sameEnd = faulted.ended == baseline.ended && faulted.resetType == baseline.resetType;
      EXPECT_TRUE(sameEnd || DriverFailureLogged(faulted));
      EXPECT_LE(Bytes(faulted.kept), Bytes(baseline.kept));
      for (const Allocation& a : faulted.kept) EXPECT_NE(a.sequence, n) << "a failed request left a block";
    }
  }
}

}  // namespace
}  // namespace sim::test
