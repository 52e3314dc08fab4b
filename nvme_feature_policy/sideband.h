// The PCH's private register spaces, each named by an 8-bit sideband port: read and written
// directly through the memory-mapped sideband window, or written with privilege through a
// message that the sideband bridge (bus 0, device 31, function 1) sends.
#pragma once
#include "platform/hw.h"
#include "uefi/status.h"

inline constexpr UINTN SIDEBAND_WINDOW_BASE = 0xFD000000;

// Address of a 16-bit register offset of a port's space in the window.
constexpr UINTN SidebandWindowAddress(UINT8 Port, UINT16 Offset) {
  return SIDEBAND_WINDOW_BASE | (UINTN{Port} << 16) | Offset;
}
inline UINT32 SidebandWindowRead32(UINT8 Port, UINT16 Offset) {
  return HwMmioRead32(SidebandWindowAddress(Port, Offset));
}
inline void SidebandWindowWrite32(UINT8 Port, UINT16 Offset, UINT32 Value) {
  HwMmioWrite32(SidebandWindowAddress(Port, Offset), Value);
}

// Message opcodes; the read opcodes return the register's value in *Data.
inline constexpr UINT8 SidebandOpMemRead = 0x00;
inline constexpr UINT8 SidebandOpMemWrite = 0x01;
inline constexpr UINT8 SidebandOpPciConfigRead = 0x04;
inline constexpr UINT8 SidebandOpPciConfigWrite = 0x05;
inline constexpr UINT8 SidebandOpPrivateRead = 0x06;
inline constexpr UINT8 SidebandOpPrivateWrite = 0x07;
inline constexpr UINT8 SidebandOpGpioLockWrite = 0x13;

// Completion statuses the bridge reports (and *Response holds after a completed message);
// SidebandResponseNotSent is stored when the message is started.
inline constexpr UINT8 SidebandResponseSuccess = 0;
inline constexpr UINT8 SidebandResponseNoResponse = 2;
inline constexpr UINT8 SidebandResponseNotSent = 4;

// Sends one message with Opcode to Offset of Port's space: *Data is written for the write
// opcodes and receives the register for the read opcodes. *Response gets 4 when the message is
// started and the bridge's completion status (0-3) once it completes.
// EFI_INVALID_PARAMETER for an unknown opcode or a null Data or Response, before any register
// access; EFI_DEVICE_ERROR when the bridge is not visible or completes with status 1 or 3;
// EFI_TIMEOUT when its busy bit stays set for 268,435,455 reads, before or after the message;
// EFI_NO_RESPONSE for status 2. *Data changes only on success of a read opcode.
EFI_STATUS SidebandMessage(UINT8 Port, UINT64 Offset, UINT8 Opcode, UINT32* Data, UINT8* Response);
