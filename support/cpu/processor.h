// The processor operations the drivers use, reached through the hardware-access layer.
#pragma once
#include "uefi/base_types.h"

// One spin-loop hint.
void PauseProcessor();
// Set and clear the interrupt-enable flag.
void InterruptsOn();
void InterruptsOff();
// The 64-bit flags register; the interrupt-enable flag is bit 9.
UINT64 ReadFlags();
inline constexpr UINT64 FLAGS_INTERRUPT_ENABLE = 1ull << 9;

// Executes CPUID for Leaf and stores each register through its pointer when that is not null.
// Returns Leaf.
UINT32 CpuidQuery(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
