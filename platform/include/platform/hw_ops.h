// The table through which a host-build image reaches the simulator's machine model. The loader
// writes the address of its table into the image's exported `PlatformHwOpsSlot` before the entry
// point runs; test binaries that link a driver directly set it themselves.
#pragma once
#include "uefi/base_types.h"

constexpr UINT32 PLATFORM_HW_OPS_VERSION = 1;

struct PLATFORM_HW_OPS {
  UINT32 Version;
  void* Context;
  UINT32 (*IoRead)(void* Context, UINT16 Port, UINT8 Width);
  void (*IoWrite)(void* Context, UINT16 Port, UINT8 Width, UINT32 Value);
  UINT32 (*MmioRead)(void* Context, UINTN Address, UINT8 Width);
  void (*MmioWrite)(void* Context, UINTN Address, UINT8 Width, UINT32 Value);
  void (*Cpuid)(void* Context, UINT32 Leaf, UINT32 Regs[4]);
  UINT64 (*ReadFlags)(void* Context);
  void (*SetInterrupts)(void* Context, BOOLEAN Enabled);
  void (*Pause)(void* Context);
  // Ends the boot; does not return to the image.
  void (*Halt)(void* Context);
};

#define PLATFORM_HW_OPS_SLOT_SYMBOL "PlatformHwOpsSlot"
extern "C" const PLATFORM_HW_OPS* PlatformHwOpsSlot;
