// The protocol the busy-wait driver installs on its image handle: a busy wait as firmware runs
// one, the same code in the host and the target build, for the benchmark that compares the two.
#pragma once
#include "uefi/boot_services.h"

// 6B2D9E41-0C7A-4F35-A81E-5D9327C64B0F
#define BUSY_WAIT_PROTOCOL_GUID \
  { 0x6B2D9E41, 0x0C7A, 0x4F35, { 0xA8, 0x1E, 0x5D, 0x93, 0x27, 0xC6, 0x4B, 0x0F } }

// The message registers of the PCH's sideband bridge (bus 0, device 31, function 1), at 0xD0
// of its configuration space in the window the machine maps at 0xC0000000.
#define BUSY_WAIT_BRIDGE_REGISTERS 0xC00F90D0ULL

struct BUSY_WAIT_PROTOCOL {
  // Starts one private-read message (opcode 0x06) to the port and register that Address names
  // (port in bits 24-31, register in bits 0-15), then reads the bridge's status word, 16 or 32
  // bits at a time as Width says, until its busy bit clears or Limit reads were made. Returns
  // the reads made: Limit when the bit never cleared, 0 for a Width other than 2 or 4.
  UINT64(EFIAPI* SendAndWait)(UINT32 Address, UINT8 Width, UINT64 Limit);
};
