// Hardware access: the only way driver code reaches ports, memory-mapped registers and the
// processor. The target backend executes the instructions; the host backend forwards each call
// to the simulator's machine model through the table the image loader installs.
#pragma once
#include "uefi/base_types.h"

UINT8 HwIoRead8(UINT16 Port);
UINT16 HwIoRead16(UINT16 Port);
UINT32 HwIoRead32(UINT16 Port);
void HwIoWrite8(UINT16 Port, UINT8 Value);
void HwIoWrite16(UINT16 Port, UINT16 Value);
void HwIoWrite32(UINT16 Port, UINT32 Value);

UINT8 HwMmioRead8(UINTN Address);
UINT16 HwMmioRead16(UINTN Address);
UINT32 HwMmioRead32(UINTN Address);
void HwMmioWrite8(UINTN Address, UINT8 Value);
void HwMmioWrite16(UINTN Address, UINT16 Value);
void HwMmioWrite32(UINTN Address, UINT32 Value);

// CPUID with EAX = Leaf, ECX = 0; every register is stored.
void HwCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
// The 64-bit flags register; the interrupt-enable flag is bit 9.
UINT64 HwReadFlags();
void HwInterruptsEnable();
void HwInterruptsDisable();
// One spin-loop hint.
void HwPause();
// Stops the platform; never returns.
[[noreturn]] void HwHalt();

constexpr UINT64 HW_FLAGS_IF = 1ull << 9;
