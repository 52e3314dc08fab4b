// One busy wait of 1,000,000 reads run by the same driver code as a host image (native) and as a
// target image (under the CPU emulator), in one boot of one machine: BusyWaitDriver
// (bench/busy_wait_driver) sends a message through the sideband bridge, which shows busy for
// 1,000,000 reads of its status word, and polls it until the busy bit clears. An iteration is one
// whole wait; ns_per_read divides its time by the reads the driver made, which must be
// 1,000,001 (the last one sees the bit clear) or the benchmark fails. 16-bit reads take the
// machine's short path for the bridge's status word, the path the shipped drivers' waits take;
// 32-bit reads take the general path through the MMIO mappings.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/busy_wait_driver/busy_wait_protocol.h"
#include "sim/hw/sideband_bridge.h"
#include "sim/image/image_table.h"
#include "tests/sim/emulator/emulator_fixture.h"

namespace sim::test {
namespace {

constexpr UINT64 kBusyReads = 1'000'000;
constexpr UINT64 kReadsPerWait = kBusyReads + 1;
constexpr UINT32 kMessageAddress = 0x6E << 24;  // a private read of port 0x6E, register 0

Machine BusyBridgeMachine() {
  Machine machine;
  machine.hardware.pciFunctions.push_back({.device = SidebandBridge::kDevice,
                                           .function = SidebandBridge::kFunction,
                                           .vendorId = 0x8086,
                                           .deviceId = 0x4381});
  machine.hardware.sidebandBridge.outcome.busyReads = kBusyReads;
  return machine;
}

// A boot of that machine that runs target images under the CPU emulator and host images natively.
class BusyWaitBoot {
 public:
  BusyWaitBoot()
      : boot_(BootBuilder(BusyBridgeMachine()).RunTargetImages(TargetImageOptions{{EMULATOR_MAP_DIRECTORY}}).Build()) {}

  // The driver's host build (a PE-wrapped shared object, run natively) or its target build (run
  // under the CPU emulator), loaded from `file` and started; its protocol, or null when it does
  // not start or runs in the other engine.
  BUSY_WAIT_PROTOCOL* StartDriver(const char* file, bool emulated) {
    EFI_BOOT_SERVICES* bs = boot_.SystemTable()->BootServices;
    std::vector<UINT8> path = FilePath(u"BusyWaitDriver.efi");
    std::vector<UINT8> image = ReadFile(file);
    EFI_HANDLE handle = nullptr;
    if (image.empty() ||
        bs->LoadImage(FALSE, boot_.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                      image.data(), image.size(), &handle) != EFI_SUCCESS)
      return nullptr;
    const Image* loaded = boot_.GetBoot().images->Find(handle);
    if (loaded == nullptr || loaded->code.has_value() == emulated || loaded->guestMemory.empty() != !emulated)
      return nullptr;
    if (bs->StartImage(handle, nullptr, nullptr) != EFI_SUCCESS) return nullptr;
    void* interface = nullptr;
    EFI_GUID guid = BUSY_WAIT_PROTOCOL_GUID;
    if (bs->HandleProtocol(handle, &guid, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<BUSY_WAIT_PROTOCOL*>(interface);
  }

 private:
  AssembledBoot boot_;
};

void BusyWait(benchmark::State& state, const char* file, bool emulated, UINT8 width) {
  BusyWaitBoot boot;
  BUSY_WAIT_PROTOCOL* driver = boot.StartDriver(file, emulated);
  if (driver == nullptr) {
    state.SkipWithError((std::string("cannot start ") + file + (emulated ? " emulated" : " natively")).c_str());
    return;
  }
  for (auto _ : state) {
    const UINT64 reads = driver->SendAndWait(kMessageAddress, width, 2 * kReadsPerWait);
    if (reads != kReadsPerWait) {
      state.SkipWithError(
          ("the wait made " + std::to_string(reads) + " reads, not " + std::to_string(kReadsPerWait)).c_str());
      return;
    }
  }
  state.counters["ns_per_read"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReadsPerWait,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BusyWait, host_16bit, BUSY_WAIT_HOST_EFI, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BusyWait, target_16bit, BUSY_WAIT_TARGET_EFI, true, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BusyWait, host_32bit, BUSY_WAIT_HOST_EFI, false, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BusyWait, target_32bit, BUSY_WAIT_TARGET_EFI, true, 4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sim::test
