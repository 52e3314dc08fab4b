// The hardware of a simulated machine: silicon identity, PCI functions on bus 0, CPUID leaves,
// the interrupt flag at reset, the real-time clock's start, how fast busy waits spend time, and
// the board's embedded controller, the PCH's sideband bridge and its GPIO pads.
#pragma once
#include <vector>

#include "sim/hw/virtual_clock.h"
#include "sim/machine/embedded_controller_spec.h"
#include "sim/machine/gpio_pad_spec.h"
#include "sim/machine/sideband_bridge_spec.h"
#include "sim/machine/sideband_spec.h"
#include "sim/machine/uefi_struct_equality.h"
#include "uefi/base_types.h"
#include "uefi/time.h"

namespace sim {

// Bytes written over a function's configuration space after its ID registers are laid out.
struct PciConfigBytes {
  UINT16 offset = 0;
  std::vector<UINT8> bytes;
  bool operator==(const PciConfigBytes&) const = default;
};

// One function of bus 0, with a 4 KiB configuration space.
struct PciFunctionSpec {
  UINT8 device = 0;    // 0-31
  UINT8 function = 0;  // 0-7
  UINT16 vendorId = 0x8086;
  UINT16 deviceId = 0xFFFF;
  UINT8 revisionId = 0;
  UINT32 classCode = 0;  // 24 bits: base class, sub-class, programming interface
  UINT8 headerType = 0;
  std::vector<PciConfigBytes> config;
  bool operator==(const PciFunctionSpec&) const = default;
};

struct CpuidLeafSpec {
  UINT32 leaf = 0;
  UINT32 eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool operator==(const CpuidLeafSpec&) const = default;
};

struct HardwareSpec {
  // The PCH, bus 0 device 31 function 0 (the LPC/eSPI bridge).
  UINT16 pchVendorId = 0x8086;
  UINT16 pchDeviceId = 0x4388;  // series 1
  UINT8 pchRevisionId = 0x11;
  // CPUID leaf 1 EAX (family, model, stepping); the other registers of leaf 1 and every other
  // leaf come from `cpuidLeaves`. Leaves not listed read as zero.
  UINT32 cpuidLeaf1Eax = 0x806C1;
  std::vector<CpuidLeafSpec> cpuidLeaves;
  // Further bus-0 functions. An entry for 31:0 replaces the PCH defaults above.
  std::vector<PciFunctionSpec> pciFunctions;
  // Registers of sideband ports, reached through the sideband window and the bridge's messages
  // alike; a GPIO community's register given here starts with this value. Each port and offset once.
  std::vector<SidebandRegisterSpec> sidebandRegisters;
  // Interrupt-enable flag when the boot starts.
  bool interruptsEnabled = true;
  // Virtual time spent by each read of the ACPI PM timer, in timer ticks (at least 1), and by
  // each pause. Pause spends nothing by default, so a busy wait's length in ticks is exactly
  // its number of timer reads.
  UINT32 pmTimerTicksPerRead = 1;
  UINT64 pauseNanoseconds = 0;
  // Calendar time at the first instant of every boot.
  EFI_TIME clockEpoch = VirtualClock::kDefaultEpoch;
  // The embedded controller on ports 0x62/0x66, the way the sideband bridge at 31:1 completes
  // its messages (when that function is listed above), and the GPIO pads that do not start in
  // their reset state (each pad once).
  EmbeddedControllerSpec embeddedController;
  SidebandBridgeSpec sidebandBridge;
  std::vector<GpioPadSpec> gpioPads;
  bool operator==(const HardwareSpec&) const = default;
};

}  // namespace sim
