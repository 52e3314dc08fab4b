// Host backend of the hardware-access interface: every operation goes to the machine model
// through the table the loader installed in this image.
#include "platform/hw.h"
#include "platform/hw_ops.h"

extern "C" __attribute__((visibility("default"))) const PLATFORM_HW_OPS* PlatformHwOpsSlot = nullptr;

namespace {
// An image started without a machine has no hardware; touching it is a simulator fault.
const PLATFORM_HW_OPS& Ops() {
  if (PlatformHwOpsSlot == nullptr) __builtin_trap();
  return *PlatformHwOpsSlot;
}
}  // namespace

// The table's functions belong to the simulator, another image, whose function types' identities
// are not this image's: the sanitizer's check of these indirect calls could only compare type
// names, at every access, and busy waits make hundreds of millions of them. The loader fills the
// table with functions of the declared types.
#pragma clang attribute push(__attribute__((no_sanitize("function"))), apply_to = function)

UINT8 HwIoRead8(UINT16 Port) { return static_cast<UINT8>(Ops().IoRead(Ops().Context, Port, 1)); }
UINT16 HwIoRead16(UINT16 Port) { return static_cast<UINT16>(Ops().IoRead(Ops().Context, Port, 2)); }
UINT32 HwIoRead32(UINT16 Port) { return Ops().IoRead(Ops().Context, Port, 4); }
void HwIoWrite8(UINT16 Port, UINT8 Value) { Ops().IoWrite(Ops().Context, Port, 1, Value); }
void HwIoWrite16(UINT16 Port, UINT16 Value) { Ops().IoWrite(Ops().Context, Port, 2, Value); }
void HwIoWrite32(UINT16 Port, UINT32 Value) { Ops().IoWrite(Ops().Context, Port, 4, Value); }

UINT8 HwMmioRead8(UINTN Address) { return static_cast<UINT8>(Ops().MmioRead(Ops().Context, Address, 1)); }
UINT16 HwMmioRead16(UINTN Address) { return static_cast<UINT16>(Ops().MmioRead(Ops().Context, Address, 2)); }
UINT32 HwMmioRead32(UINTN Address) { return Ops().MmioRead(Ops().Context, Address, 4); }
void HwMmioWrite8(UINTN Address, UINT8 Value) { Ops().MmioWrite(Ops().Context, Address, 1, Value); }
void HwMmioWrite16(UINTN Address, UINT16 Value) { Ops().MmioWrite(Ops().Context, Address, 2, Value); }
void HwMmioWrite32(UINTN Address, UINT32 Value) { Ops().MmioWrite(Ops().Context, Address, 4, Value); }

void HwCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 regs[4] = {0, 0, 0, 0};
  Ops().Cpuid(Ops().Context, Leaf, regs);
  *Eax = regs[0];
  *Ebx = regs[1];
  *Ecx = regs[2];
  *Edx = regs[3];
}

UINT64 HwReadFlags() { return Ops().ReadFlags(Ops().Context); }
void HwInterruptsEnable() { Ops().SetInterrupts(Ops().Context, TRUE); }
void HwInterruptsDisable() { Ops().SetInterrupts(Ops().Context, FALSE); }
void HwPause() { Ops().Pause(Ops().Context); }

void HwHalt() {
  Ops().Halt(Ops().Context);
  __builtin_trap();  // the machine model's halt ends the boot and never comes back
}

#pragma clang attribute pop
