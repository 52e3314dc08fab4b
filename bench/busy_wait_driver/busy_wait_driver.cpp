// A benchmark driver, built for the host and for the target from this one source: its entry
// point installs BUSY_WAIT_PROTOCOL on its image handle, whose member polls the sideband
// bridge's busy bit through HwMmioRead16/HwMmioRead32 as the shipped drivers' waits do.
#include "bench/busy_wait_driver/busy_wait_protocol.h"
#include "platform/entry.h"
#include "platform/hw.h"
#include "uefi/uefi.h"

namespace {

constexpr UINTN kAddress = BUSY_WAIT_BRIDGE_REGISTERS + 0x00;
constexpr UINTN kStatus = BUSY_WAIT_BRIDGE_REGISTERS + 0x08;
constexpr UINT16 kBusy = 0x0001;
constexpr UINT16 kPrivateRead = 0x06;

BUSY_WAIT_PROTOCOL gProtocol;

UINT64 EFIAPI SendAndWait(UINT32 Address, UINT8 Width, UINT64 Limit) {
  if (Width != 2 && Width != 4) return 0;
  HwMmioWrite32(kAddress, Address);
  HwMmioWrite16(kStatus, static_cast<UINT16>(kPrivateRead << 8 | kBusy));
  UINT64 reads = 0;
  if (Width == 2) {
    while (reads < Limit) {
      ++reads;
      if ((HwMmioRead16(kStatus) & kBusy) == 0) break;
    }
  } else {
    while (reads < Limit) {
      ++reads;
      if ((HwMmioRead32(kStatus) & kBusy) == 0) break;
    }
  }
  return reads;
}

}  // namespace

DXE_ENTRY_POINT EFI_STATUS EFIAPI BusyWaitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gProtocol.SendAndWait = SendAndWait;
  EFI_GUID guid = BUSY_WAIT_PROTOCOL_GUID;
  return SystemTable->BootServices->InstallProtocolInterface(&ImageHandle, &guid, EFI_NATIVE_INTERFACE, &gProtocol);
}
