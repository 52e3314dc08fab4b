// The machine `dxesim board` boots the board driver on: the board type and identifier and the
// silicon the command is given, and otherwise a fixed board in which every write the driver
// makes goes through. Its defaults are the command's own, not the simulator's: a series-2 PCH
// (device ID 0xA080, revision ID 0x00), CPUID leaf 1 EAX 0x806C1, device 20 function 3 absent
// and no card in the probed slot.
#pragma once
#include <span>

#include "sim/machine/machine.h"

namespace dxesim {

struct BoardFacts {
  UINT64 boardType = 0;
  UINT16 boardId = 0;  // PCD token 10
  UINT16 pchDeviceId = 0xA080;
  UINT8 pchRevisionId = 0x00;
  UINT32 cpuidEax = 0x806C1;
  bool dev20Fn3 = false;
};

// The volume and file the driver is dispatched from.
inline constexpr EFI_GUID kBoardVolume = {0x5C1E7A00, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA0}};
inline constexpr EFI_GUID kBoardDriverFile = {
    0x5C1E7A03, 0x2F6B, 0x4A3E, {0x9D, 0x41, 0x7B, 0x0C, 0x52, 0xE8, 0x11, 0xA3}};

// Sizes of the variables the machine holds, as the driver reads them.
inline constexpr size_t kSetupVolatileDataBytes = 172;
inline constexpr size_t kSetupBytes = 2996;

// Besides the facts: the host bridge (0:0.0, register 0xE4 reading 0), the probed root port
// (device 28 function 2, its slot empty) with the sideband register at offset 0 of port 0x80
// that gives the root ports of device 28 their function numbers (0x3210), PCD token 1 holding
// 8 zero bytes (the pointer the driver copies into token 402), SetupVolatileData (172 zero
// bytes, boot-services access, made at every boot) and Setup (2,996 zero bytes, non-volatile).
sim::Machine BoardMachine(const BoardFacts& facts, std::span<const UINT8> driverImage);

}  // namespace dxesim
