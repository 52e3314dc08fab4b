// The protocol the emulator's test image installs on its image handle: one member per thing the
// CPU emulator must get right, called by the tests from the host side.
//
// In a whole boot the image's entry point does instead what the variable "EmulatorTestAction"
// (this protocol's GUID; ASCII, no terminator) says: "page-fault" (reads address 0x10),
// "write-fault" (writes 0x20), "invalid-opcode", "divide-error", "general-protection" (reads a
// non-canonical address), "hang" (loops for ever) or "nest" (loads and starts itself again
// from its own device path, each copy doing the same). Any other value returns EFI_UNSUPPORTED.
#pragma once
#include "uefi/boot_services.h"

// 3C5F1B7E-2A94-4E0D-9B61-7D8E0A4C21F5
#define EMULATOR_TEST_PROTOCOL_GUID \
  { 0x3C5F1B7E, 0x2A94, 0x4E0D, { 0x9B, 0x61, 0x7D, 0x8E, 0x0A, 0x4C, 0x21, 0xF5 } }

// A host function the guest calls with eight arguments.
using EMULATOR_TEST_CALLBACK = UINT64(EFIAPI*)(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6,
                                               UINT64 A7, UINT64 A8);

enum EMULATOR_TEST_FAULT : UINT32 {
  EmulatorFaultNullRead,
  EmulatorFaultInvalidOpcode,
  EmulatorFaultDivideError,
  EmulatorFaultNonCanonical,
  EmulatorFaultNullWrite,
};

struct EMULATOR_TEST_PROTOCOL {
  UINT32(EFIAPI* PortRead)(UINT16 Port, UINT8 Width);
  void(EFIAPI* PortWrite)(UINT16 Port, UINT8 Width, UINT32 Value);
  UINT32(EFIAPI* MmioRead)(UINTN Address, UINT8 Width);
  void(EFIAPI* MmioWrite)(UINTN Address, UINT8 Width, UINT32 Value);
  void(EFIAPI* Cpuid)(UINT32 Leaf, UINT32* Registers);
  // cli or sti, then the flags as pushfq reads them.
  UINT64(EFIAPI* SetInterrupts)(BOOLEAN Enable);
  UINT64(EFIAPI* ReadFlags)();
  void(EFIAPI* Pause)(UINT32 Count);
  // Callback(1, 2, ..., 8), plus 0x100.
  UINT64(EFIAPI* CallWithEightArguments)(EMULATOR_TEST_CALLBACK Callback);
  // An EVT_NOTIFY_SIGNAL event at TPL_CALLBACK whose notification (this image's code) counts in
  // NotifyCount and calls Callback with eight arguments.
  EFI_STATUS(EFIAPI* CreateNotifyEvent)(EMULATOR_TEST_CALLBACK Callback, EFI_EVENT* Event);
  EFI_STATUS(EFIAPI* Signal)(EFI_EVENT Event);
  // Floating-point work in SSE registers on both sides of a call of Callback.
  UINT64(EFIAPI* SseAcrossCall)(EMULATOR_TEST_CALLBACK Callback, UINT64 Seed);
  // MXCSR << 16 | the x87 control word.
  UINT64(EFIAPI* FpuControls)();
  void(EFIAPI* Fault)(UINT32 Kind);
  void(EFIAPI* Hang)();
  void(EFIAPI* Halt)();
  UINT32 NotifyCount;
  // Callback(1, Value, 0, ...) with Value a byte loaded into a register that held a code address
  // of this image, as compiled code leaves a narrow argument: the upper bits are not the callee's.
  UINT64(EFIAPI* CallWithNarrowArgument)(EMULATOR_TEST_CALLBACK Callback, UINT8 Value);
};
