// What the probe driver publishes and how a test tells it what to do. The test stores an
// action in the non-volatile variable "ProbeAction" (ASCII, no terminator) before the boot:
//   "publish" (or no variable)  keep a 24-byte pool block, install PROBE_PROTOCOL on the image
//                 handle and return
//   "reset"       publish, then ResetSystem (cold)
//   "reset-once"  first boot: write NV "ProbeBooted" and volatile "ProbeVolatile", then reset warm;
//                 later boots: write NV "ProbeSecondBoot" = {NV seen, volatile seen} and return
//   "halt"        publish, then halt the platform
//   "fail"        return EFI_DEVICE_ERROR
//   "exit"        publish, then Exit (EFI_ABORTED) from inside the entry point
//   "shutdown"    publish, then ResetSystem (shutdown)
//   "crash"       write NV "ProbeWritten" = {1}, then execute an undefined instruction (SIGILL)
//   "segv"        write NV "ProbeWritten" = {1}, then store through PROBE_BAD_ADDRESS (SIGSEGV)
//   "hang"        write NV "ProbeWritten" = {1}, then spin forever
//   "write-storm" PROBE_STORM_PASSES times: write NV "ProbeStormA", "ProbeStormB" and
//                 "ProbeStormC", PROBE_STORM_BYTES bytes each, every byte the pass number
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID PROBE_PROTOCOL_GUID = {0x6B1E0C4A, 0x93F2, 0x4D1C, {0x8E, 0x55, 0x2A, 0x7D, 0x10, 0xC3, 0x94, 0x01}};
inline constexpr EFI_GUID PROBE_VARIABLE_GUID = {0x6B1E0C4A, 0x93F2, 0x4D1C, {0x8E, 0x55, 0x2A, 0x7D, 0x10, 0xC3, 0x94, 0x02}};

// The port the probe reads at start-up; a test maps a device there.
constexpr UINT16 PROBE_PORT = 0x00E0;

// Where "segv" stores: below every mapping.
constexpr UINT64 PROBE_BAD_ADDRESS = 0x10;
constexpr UINT32 PROBE_STORM_PASSES = 200;
constexpr UINT32 PROBE_STORM_BYTES = 64;

struct PROBE_PROTOCOL {
  UINT32 EntryCount;   // the image's own global counter, incremented by every entry
  UINT32 PortValue;    // 32-bit read of PROBE_PORT
  EFI_HANDLE ImageHandle;
  void* SystemTable;
  void* Kept;  // a 24-byte pool block the image keeps
};
