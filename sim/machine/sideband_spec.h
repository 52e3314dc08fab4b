// Registers of the PCH sideband window (0xFD000000 | port << 16 | offset) a simulated machine
// gives, among them the root-port function numbers at offset 0 of ports 0x80-0x85.
#pragma once
#include "uefi/base_types.h"

namespace sim {

// One 32-bit register of one sideband port.
struct SidebandRegisterSpec {
  UINT8 port = 0;
  UINT16 offset = 0;  // within the port's 64 KiB; a multiple of 4
  UINT32 value = 0;
  bool operator==(const SidebandRegisterSpec&) const = default;
};

}  // namespace sim
