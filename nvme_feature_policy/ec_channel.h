// The embedded controller's command channel: the ACPI EC interface's status/command port 0x66
// and data port 0x62. Each operation waits, with a bound, until the EC can take a byte, then
// writes it; nothing is read back.
#pragma once
#include "uefi/status.h"

inline constexpr UINT16 EC_COMMAND_PORT = 0x66;  // read: status; write: command
inline constexpr UINT16 EC_DATA_PORT = 0x62;     // read: byte from the EC; write: byte to it
inline constexpr UINT8 EC_STATUS_OBF = 0x01;     // output buffer full: a byte for the host waits
inline constexpr UINT8 EC_STATUS_IBF = 0x02;     // input buffer full: the last byte not yet taken
inline constexpr UINT8 EC_COMMAND_NVME_MODE = 0x0F;

// Drains bytes the EC left for the host, waits until it has taken the last byte written, then
// writes command 0x0F. Each wait polls every 10 us for at most 131,072 us; EFI_TIMEOUT, with
// nothing written, when either runs out.
EFI_STATUS EcSendCommand();

// Waits until the EC has taken the last byte written, then writes Value to the data port. The
// wait polls every 15 us for at most 131,072 passes (about 1.97 s); EFI_DEVICE_ERROR, with
// nothing written, when it runs out.
EFI_STATUS EcSendData(UINT8 Value);
