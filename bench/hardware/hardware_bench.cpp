// The real time per simulated read of the busy waits firmware runs, each read made through the
// hardware-access functions (HwMmioRead16, HwIoRead8, ...) and the machine's table, as driver
// code makes it: the sideband bridge's status word stuck busy (a message's wait is at most
// 268,435,455 reads), the PM timer (every delay), the EC's status port, and for comparison an
// address no model claims (the walk over the mappings). BM_StuckBusyWait runs one whole bounded
// wait. Build with optimisation (the default RelWithDebInfo).
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/hw.h"
#include "platform/hw_ops.h"
#include "sim/hw/machine_hardware.h"
#include "sim/hw/sideband_bridge.h"
#include "sim/hw/virtual_clock.h"

namespace {

constexpr UINT32 kBusyPollLimit = 0x0FFFFFFF;

// A machine with the bridge listed and a transaction that never completes; its table installed.
struct StuckBridgeMachine {
  StuckBridgeMachine() {
    sim::HardwareSpec spec;
    spec.pciFunctions.push_back({.device = 31, .function = 1, .vendorId = 0x8086, .deviceId = 0x4381});
    spec.sidebandBridge.stuckBusyAtStart = true;
    hardware = std::make_unique<sim::MachineHardware>(spec, clock);
    PlatformHwOpsSlot = hardware->Ops();
  }
  ~StuckBridgeMachine() { PlatformHwOpsSlot = nullptr; }
  sim::VirtualClock clock;
  std::unique_ptr<sim::MachineHardware> hardware;
};

void BM_BridgeStatusRead(benchmark::State& state) {
  StuckBridgeMachine machine;
  for (auto _ : state) benchmark::DoNotOptimize(HwMmioRead16(sim::SidebandBridge::kStatusAddress));
}

void BM_PmTimerRead(benchmark::State& state) {
  StuckBridgeMachine machine;
  for (auto _ : state) benchmark::DoNotOptimize(HwIoRead32(0x1808));
}

void BM_EcStatusRead(benchmark::State& state) {
  StuckBridgeMachine machine;
  for (auto _ : state) benchmark::DoNotOptimize(HwIoRead8(0x66));
}

void BM_UnclaimedMmioRead(benchmark::State& state) {
  StuckBridgeMachine machine;
  for (auto _ : state) benchmark::DoNotOptimize(HwMmioRead16(0xFE000000));
}

// One whole wait of a message on a stuck bridge, as the driver polls: reads until the busy bit
// clears, at most 268,435,455.
void BM_StuckBusyWait(benchmark::State& state) {
  StuckBridgeMachine machine;
  for (auto _ : state) {
    UINT32 reads = 0;
    while (reads < kBusyPollLimit && (HwMmioRead16(sim::SidebandBridge::kStatusAddress) & 1) != 0) ++reads;
    benchmark::DoNotOptimize(reads);
  }
  state.counters["ns_per_read"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBusyPollLimit,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_BridgeStatusRead);
BENCHMARK(BM_PmTimerRead);
BENCHMARK(BM_EcStatusRead);
BENCHMARK(BM_UnclaimedMmioRead);
BENCHMARK(BM_StuckBusyWait)->Iterations(3)->Unit(benchmark::kMillisecond);
