#include <benchmark/benchmark.h>

#include "sim/hw/machine_hardware.h"
#include "tests/sim/emulator/emulator_fixture.h"

namespace sim::test {
namespace {

UINT64 EFIAPI Sum(UINT64 a1, UINT64 a2, UINT64 a3, UINT64 a4, UINT64 a5, UINT64 a6, UINT64 a7, UINT64 a8) {
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8;
}

// Host -> guest -> host (eight arguments) -> guest -> host.
void BM_NativeCallFromGuest(benchmark::State& state) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  for (auto _ : state) benchmark::DoNotOptimize(guest->CallWithEightArguments(Sum));
}
BENCHMARK(BM_NativeCallFromGuest);

// Host -> guest -> SignalEvent -> the other guest's notification -> host -> back.
void BM_NestedNotification(benchmark::State& state) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* a = boot.Start();
  EMULATOR_TEST_PROTOCOL* b = boot.Start();
  EFI_EVENT event = nullptr;
  (void)b->CreateNotifyEvent(Sum, &event);
  for (auto _ : state) benchmark::DoNotOptimize(a->Signal(event));
}
BENCHMARK(BM_NestedNotification);

// One guest entry that runs `range` MMIO reads (the PCH's vendor ID) or PM-timer port reads.
void BM_MmioRead(benchmark::State& state) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  for (auto _ : state) benchmark::DoNotOptimize(guest->MmioRead(MachineHardware::kPciConfigBase + (31 << 15), 2));
}
BENCHMARK(BM_MmioRead);

void BM_PmTimerRead(benchmark::State& state) {
  EmulatorBoot boot;
  EMULATOR_TEST_PROTOCOL* guest = boot.Start();
  for (auto _ : state) benchmark::DoNotOptimize(guest->PortRead(MachineHardware::kPmTimerPort, 4));
}
BENCHMARK(BM_PmTimerRead);

// A whole boot's worth: the engine made, the image loaded and its entry point run.
void BM_EngineToReturnedEntryPoint(benchmark::State& state) {
  for (auto _ : state) {
    EmulatorBoot boot;
    benchmark::DoNotOptimize(boot.Start());
  }
}
BENCHMARK(BM_EngineToReturnedEntryPoint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sim::test
