// The machine's hardware as firmware code reaches it through the hardware-access table: I/O
// ports, memory-mapped registers, CPUID, the flags register, pause and halt.
//
// Built in: the ACPI PM timer at port 0x1808 (every read spends a fixed step of virtual time),
// bus-0 PCI configuration space through the memory-mapped window at 0xC0000000, CPUID from the
// hardware description and the interrupt flag; and the parts the description gives: the
// embedded controller on ports 0x62/0x66, the PCH's sideband fabric with its GPIO communities
// behind the sideband window at 0xFD000000, and the sideband bridge's message registers (0:31.1,
// 0xD0-0xDF) when that function is listed with a vendor ID. Further devices plug in with MapPorts
// and MapMmio; a later mapping takes precedence over an earlier one where they overlap, so a
// model may claim registers inside the PCI window. Unmapped ports and addresses read all ones of
// the access width and ignore writes. Every access is recorded, run-length encoded.
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/hw_ops.h"
#include "sim/hw/embedded_controller.h"
#include "sim/hw/sideband_bridge.h"
#include "sim/hw/sideband_fabric.h"
#include "sim/machine/hardware_spec.h"

namespace sim {

class BootLog;
class VirtualClock;

// Callbacks get the accessed address and width in bytes (1, 2 or 4); a null callback reads
// all ones or ignores the write.
struct PortDevice {
  std::function<UINT32(UINT16 port, UINT8 width)> read;
  std::function<void(UINT16 port, UINT8 width, UINT32 value)> write;
};

struct MmioDevice {
  std::function<UINT32(UINTN address, UINT8 width)> read;
  std::function<void(UINTN address, UINT8 width, UINT32 value)> write;
};

enum class AccessKind { PortRead, PortWrite, MmioRead, MmioWrite };

// A run of equal accesses. Consecutive reads of one address with one width form one record
// whatever they return (a PM timer busy wait stays one record); consecutive writes form one
// only when they also write the same value.
struct AccessRecord {
  AccessKind kind = AccessKind::PortRead;
  UINT8 width = 0;
  UINT64 address = 0;
  UINT32 value = 0;      // of the first access of the run
  UINT32 lastValue = 0;  // of the last access of the run
  UINT64 count = 0;
};

class MachineHardware {
 public:
  static constexpr UINT16 kPmTimerPort = 0x1808;
  static constexpr UINTN kPciConfigBase = 0xC0000000;
  static constexpr UINTN kPciBus0Size = 32 * 8 * 4096;
  static constexpr UINT16 kPciConfigSize = 4096;

  // The models' records go to `log` (not owned; null for none). Throws std::invalid_argument
  // for a description the models reject (a PCI function off bus 0 or described twice, a GPIO
  // pad the silicon lacks).
  MachineHardware(const HardwareSpec& spec, VirtualClock& clock, BootLog* log = nullptr);
  MachineHardware(const MachineHardware&) = delete;
  MachineHardware& operator=(const MachineHardware&) = delete;

  // The table the loader writes into each image's PlatformHwOpsSlot (Context = this).
  const PLATFORM_HW_OPS* Ops() const { return &ops_; }

  void MapPorts(UINT16 first, UINT16 count, PortDevice device);
  void MapMmio(UINTN base, UINTN size, MmioDevice device);

  // The same accesses the firmware makes, for models and tests (recorded like the firmware's).
  UINT32 IoRead(UINT16 port, UINT8 width);
  void IoWrite(UINT16 port, UINT8 width, UINT32 value);
  UINT32 MmioRead(UINTN address, UINT8 width);
  void MmioWrite(UINTN address, UINT8 width, UINT32 value);
  void Cpuid(UINT32 leaf, UINT32 regs[4]) const;
  UINT64 ReadFlags() const;
  void SetInterrupts(bool enabled);
  void Pause();
  // Logs the halt and throws BootEnded{Reason::Halt}.
  [[noreturn]] void Halt();

  bool InterruptsEnabled() const { return interruptsEnabled_; }
  // The configuration space of bus-0 function dev:fn, or empty when the function is absent.
  std::span<UINT8> PciConfig(UINT8 device, UINT8 function);

  // The PCH's sideband port spaces (GPIO communities among them), the embedded controller and
  // the sideband bridge; the latter two are null when the machine has none.
  SidebandFabric& Sideband() { return sideband_; }
  EmbeddedController* Ec() { return ec_ ? &*ec_ : nullptr; }
  SidebandBridge* Bridge() { return bridge_ ? &*bridge_ : nullptr; }

  std::span<const AccessRecord> Accesses() const { return accesses_; }
  void ClearAccesses() {
    accesses_.clear();
    busyRunOpen_ = false;
  }
  // Port and MMIO accesses made since the machine was built (runs counted in full).
  UINT64 PortAccessCount() const { return portAccesses_; }
  UINT64 MmioAccessCount() const { return mmioAccesses_; }
  UINT64 PauseCount() const { return pauses_; }

 private:
  template <typename Device>
  struct Range {
    UINT64 base;
    UINT64 size;
    Device device;
  };
  struct PciFunction {
    UINT8 device;
    UINT8 function;
    std::vector<UINT8> config;
  };

  // The device of the latest mapping that covers `address`, or null.
  template <typename Device>
  static const Device* Claimant(const std::vector<Range<Device>>& ranges, UINT64 address);
  void Record(AccessKind kind, UINT8 width, UINT64 address, UINT32 value);
  UINT32 PmTimerRead(UINT16 port, UINT8 width);
  UINT32 PciRead(UINTN address, UINT8 width);
  void PciWrite(UINTN address, UINT8 width, UINT32 value);
  PciFunction* FindPci(UINT8 device, UINT8 function);
  void MapPchModels(BootLog* log);

  const HardwareSpec spec_;
  VirtualClock& clock_;
  PLATFORM_HW_OPS ops_;
  UINT64 pmTimerStepNs_;
  bool interruptsEnabled_;
  bool pmTimerShadowed_ = false;  // a mapped device has claimed PM timer ports
  // The bridge's status word, read without the walk over the mappings while no later mapping
  // claims it; all ones without a bridge.
  UINTN busyRegister_ = ~UINTN{0};
  bool busyRunOpen_ = false;  // the last record is the run of reads of the status word
  std::vector<Range<PortDevice>> ports_;
  std::vector<Range<MmioDevice>> mmio_;
  std::vector<PciFunction> pci_;
  SidebandFabric sideband_;
  std::optional<EmbeddedController> ec_;
  std::optional<SidebandBridge> bridge_;
  std::vector<AccessRecord> accesses_;
  UINT64 portAccesses_ = 0;
  UINT64 mmioAccesses_ = 0;
  UINT64 pauses_ = 0;
};

}  // namespace sim
