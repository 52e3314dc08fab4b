// The PCH's sideband bridge (bus 0, device 31, function 1): the message registers 0xD0-0xDF of
// its configuration space, through which firmware sends a message to a sideband port.
//
//   0xD0  32  address: port in bits 24-31, register offset bits 0-15 in bits 0-15
//   0xD4  32  data: written for write opcodes, the value read after a read opcode
//   0xD8  16  status and command: bit 0 busy (firmware sets it to start, the bridge clears it
//             when done), bits 1-2 completion status (the bridge's), bits 8-15 opcode
//   0xDA  16  routing word
//   0xDC  32  register offset bits 16-31
//
// A write that sets the busy bit while the bridge is idle starts a message; the status word then
// shows busy for the reads the machine's outcome gives, and the read after them completes the
// message (the fabric carries it out) and shows the completion status. A message may also never
// complete. While the bridge is busy it ignores writes to its message registers.
//
// Busy waits read the status word hundreds of millions of times: ReadStatus is the short path
// MachineHardware takes for a 16-bit read at 0xD8.
#pragma once
#include <array>
#include <optional>

#include "sim/hw/sideband_fabric.h"
#include "sim/machine/sideband_bridge_spec.h"

namespace sim {

class SidebandBridge {
 public:
  static constexpr UINT8 kDevice = 31;
  static constexpr UINT8 kFunction = 1;
  static constexpr UINTN kConfigBase = 0xC0000000 + (UINTN{kDevice} << 15) + (UINTN{kFunction} << 12);
  static constexpr UINTN kMessageRegisters = kConfigBase + 0xD0;
  static constexpr UINTN kMessageRegisterBytes = 16;
  static constexpr UINTN kStatusAddress = kConfigBase + 0xD8;
  static constexpr UINT16 kBusy = 0x0001;

  // Messages go to `fabric`, which must outlive the bridge.
  SidebandBridge(const SidebandBridgeSpec& spec, SidebandFabric& fabric);
  SidebandBridge(const SidebandBridge&) = delete;
  SidebandBridge& operator=(const SidebandBridge&) = delete;

  // Accesses within the message registers.
  UINT32 Read(UINTN address, UINT8 width);
  void Write(UINTN address, UINT8 width, UINT32 value);

  // The status word, as a read of it sees it.
  UINT16 ReadStatus() {
    ++statusReads_;
    if ((status_ & kBusy) == 0 || stuck_) return status_;
    if (busyReadsLeft_ > 0) {
      --busyReadsLeft_;
      return status_;
    }
    return Complete();
  }

  // Reads of the status word and messages started since the boot began.
  UINT64 StatusReads() const { return statusReads_; }
  UINT64 MessagesStarted() const { return messages_; }

 private:
  static constexpr UINT32 kStatusOffset = 0x08;  // within the message registers
  UINT16 Complete();
  void Start();
  UINT32 Field(UINT32 offset, UINT8 width) const;

  const SidebandBridgeSpec spec_;
  SidebandFabric& fabric_;
  std::array<UINT8, kMessageRegisterBytes> registers_{};  // the status word's bytes live in status_
  UINT16 status_ = 0;
  bool stuck_ = false;
  UINT64 busyReadsLeft_ = 0;
  UINT8 pendingStatus_ = 0;
  std::optional<SidebandTransaction> inFlight_;  // none for a transaction that was under way at boot
  UINT64 statusReads_ = 0;
  UINT64 messages_ = 0;
};

}  // namespace sim
