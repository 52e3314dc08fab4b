// A small stand-in for the PCH's sideband fabric in unit tests: one register space per
// sideband port, reached both through the memory-mapped sideband window and through the
// message registers (0xD0-0xDF) of the sideband bridge at 0:31.1. Window writes and messages
// go to one ordered trace, so a test sees their exact sequence.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "sim/hw/machine_hardware.h"
#include "sim/machine/hardware_spec.h"

namespace nvme_test {

// Lists the bridge function (its vendor ID) in a machine description; without it the
// bridge's vendor ID reads 0xFFFF.
void AddSidebandBridge(sim::HardwareSpec& hardware, UINT16 vendorId = 0x8086);

struct SidebandEvent {
  enum class Kind { WindowWrite, Message };
  Kind kind = Kind::WindowWrite;
  UINT8 port = 0;
  UINT32 offset = 0;
  UINT32 value = 0;    // written by the window, or carried in the message's data register
  UINT8 opcode = 0;    // messages
  UINT16 routing = 0;  // messages: the routing word
  bool operator==(const SidebandEvent&) const = default;
};

class SidebandModel {
 public:
  static constexpr UINTN kWindowBase = 0xFD000000;
  static constexpr UINTN kBridgeConfig = 0xC00F9000;  // 0:31.1

  explicit SidebandModel(sim::MachineHardware& hardware);

  // A register of a port's space; 0 until set.
  UINT32 Register(UINT8 port, UINT32 offset) const;
  void SetRegister(UINT8 port, UINT32 offset, UINT32 value);

  // How messages complete: a completion status (0 done, 1 error, 2 no response, 3 error), or
  // a busy bit that never clears once the message starts.
  void SetCompletionStatus(UINT8 status) { completionStatus_ = status; }
  void SetStuckAfterStart(bool stuck) { stuckAfterStart_ = stuck; }
  // Reads of the status word that show busy after each start (the bridge at work).
  void SetBusyReadsPerMessage(UINT64 reads) { busyReadsPerMessage_ = reads; }
  // Reads that show busy before the first message (a transaction already in flight); a
  // value that never runs out keeps the bridge busy for good.
  void SetBusyReadsBeforeFirst(UINT64 reads) { busyRemaining_ = reads; }

  const std::vector<SidebandEvent>& Trace() const { return trace_; }
  std::vector<SidebandEvent> Messages() const;
  void ClearTrace() { trace_.clear(); }
  // Reads of the bridge's status word so far.
  UINT64 StatusReads() const { return statusReads_; }

 private:
  UINT32 WindowRead(UINTN address, UINT8 width) const;
  void WindowWrite(UINTN address, UINT8 width, UINT32 value);
  UINT32 BridgeRead(UINTN address, UINT8 width);
  void BridgeWrite(UINTN address, UINT8 width, UINT32 value);
  UINT32 BridgeBytes(UINT32 offset, UINT8 width) const;
  void SetBridgeBytes(UINT32 offset, UINT8 width, UINT32 value);
  void Start();

  std::map<UINT32, UINT32> space_;  // (port << 16 | dword-aligned offset) -> value
  std::array<UINT8, 16> bridge_{};  // 0xD0-0xDF
  UINT8 completionStatus_ = 0;
  bool stuckAfterStart_ = false;
  bool stuck_ = false;
  UINT64 busyReadsPerMessage_ = 2;
  UINT64 busyRemaining_ = 0;
  UINT64 statusReads_ = 0;
  std::vector<SidebandEvent> trace_;
};

}  // namespace nvme_test
