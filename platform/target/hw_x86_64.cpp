// Target backend of the hardware-access interface: the x86-64 instructions themselves.
#include "platform/hw.h"

// The "Nd" constraint lets a constant port of up to 255 go into the instruction itself and puts
// other ports in DX. The volatile keeps each read, even if its value is unused, because reading a
// port can change the device.
UINT8 HwIoRead8(UINT16 Port) {
  UINT8 value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(Port));
  return value;
}
UINT16 HwIoRead16(UINT16 Port) {
  UINT16 value;
  __asm__ volatile("inw %1, %0" : "=a"(value) : "Nd"(Port));
  return value;
}
UINT32 HwIoRead32(UINT16 Port) {
  UINT32 value;
  __asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(Port));
  return value;
}
// AT&T operand order: the value comes first and the port second, the reverse of the reads above.
void HwIoWrite8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
void HwIoWrite16(UINT16 Port, UINT16 Value) { __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port)); }
void HwIoWrite32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }

// Volatile accesses of exactly the given width: a register read must not be merged or split.
UINT8 HwMmioRead8(UINTN Address) { return *reinterpret_cast<volatile UINT8*>(Address); }
UINT16 HwMmioRead16(UINTN Address) { return *reinterpret_cast<volatile UINT16*>(Address); }
UINT32 HwMmioRead32(UINTN Address) { return *reinterpret_cast<volatile UINT32*>(Address); }
void HwMmioWrite8(UINTN Address, UINT8 Value) { *reinterpret_cast<volatile UINT8*>(Address) = Value; }
void HwMmioWrite16(UINTN Address, UINT16 Value) { *reinterpret_cast<volatile UINT16*>(Address) = Value; }
void HwMmioWrite32(UINTN Address, UINT32 Value) { *reinterpret_cast<volatile UINT32*>(Address) = Value; }

// ECX is loaded with 0, so leaves that have subleaves answer for subleaf 0. All four results are
// stored, so no output pointer may be null.
void HwCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(Leaf), "c"(0u));
  *Eax = a;
  *Ebx = b;
  *Ecx = c;
  *Edx = d;
}

// The flags register cannot be moved directly, so it goes through the stack. Bit 9 of the result
// is the interrupt flag.
UINT64 HwReadFlags() {
  UINT64 flags;
  __asm__ volatile("pushfq\n\tpopq %0" : "=r"(flags) : : "memory");
  return flags;
}
// The "memory" clobber stops the compiler from moving memory accesses across the instruction,
// which would carry them into or out of a section run with interrupts off.
void HwInterruptsEnable() { __asm__ volatile("sti" : : : "memory"); }
void HwInterruptsDisable() { __asm__ volatile("cli" : : : "memory"); }
void HwPause() { __asm__ volatile("pause" : : : "memory"); }

// Does not return. Interrupts are masked first so that they cannot end the halt, and the loop
// halts again after an event that masking does not stop, such as an NMI.
void HwHalt() {
  for (;;) __asm__ volatile("cli\n\thlt" : : : "memory");
}
