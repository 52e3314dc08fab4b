/*
 * Simulates sideband registers behind two memory-mapped ranges that share one register map. Window
 * accesses reach the map directly, while bridge accesses fill a 16-byte register block until a
 * write with the start bit runs the message. The message completes at once inside that write, and
 * later status reads only pretend that the bridge is still busy. Both routes append to the same
 * trace, so their relative order can be checked. Completion status and busy behaviour must be set
 * before the message they are meant to affect.
 */
#include "tests/nvme_feature_policy/sideband_model.h"

#include <stdexcept>

namespace nvme_test {
namespace {

constexpr UINT32 kFirstBridgeRegister = 0xD0;
constexpr UINT32 kAddress = 0xD0;
constexpr UINT32 kData = 0xD4;
constexpr UINT32 kStatusCommand = 0xD8;
constexpr UINT32 kRouting = 0xDA;
constexpr UINT32 kAddressHigh = 0xDC;

// An opcode in neither list is still traced and completed, but moves no data.
bool IsWriteOpcode(UINT8 opcode) { return opcode == 0x01 || opcode == 0x05 || opcode == 0x07 || opcode == 0x13; }
bool IsReadOpcode(UINT8 opcode) { return opcode == 0x00 || opcode == 0x04 || opcode == 0x06; }

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
// 0xFFFF.
UINT32 Mask(UINT8 width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

// Only describes the PCI function; the message registers themselves are mapped by the model's
// constructor. Device 31, function 1 lies at 31 << 15 | 1 << 12 = 0xF9000 within configuration
// space, which matches the low part of kBridgeConfig.
void AddSidebandBridge(sim::HardwareSpec& hardware, UINT16 vendorId) {
  sim::PciFunctionSpec bridge;
  bridge.device = 31;
  bridge.function = 1;
  bridge.vendorId = vendorId;
  bridge.deviceId = 0x4381;
  bridge.classCode = 0x058000;  // memory controller, other
  hardware.pciFunctions.push_back(bridge);
}

// The handlers hold a pointer to this object, so it must stay at its address for as long as the
// hardware can call them. The window's 16 MiB give each of the 256 ports 64 KiB.
SidebandModel::SidebandModel(sim::MachineHardware& hardware) {
  hardware.MapMmio(kWindowBase, 0x1000000,
                   sim::MmioDevice{[this](UINTN a, UINT8 w) { return WindowRead(a, w); },
                                   [this](UINTN a, UINT8 w, UINT32 v) { WindowWrite(a, w, v); }});
  hardware.MapMmio(kBridgeConfig + kFirstBridgeRegister, 16,
                   sim::MmioDevice{[this](UINTN a, UINT8 w) { return BridgeRead(a, w); },
                                   [this](UINTN a, UINT8 w, UINT32 v) { BridgeWrite(a, w, v); }});
}

// Drops the two low offset bits and everything above bit 15, so 0xABCD1234 and 0x1236 both find
// the register at 0x1234.
UINT32 SidebandModel::Register(UINT8 port, UINT32 offset) const {
  auto it = space_.find(UINT32{port} << 16 | (offset & 0xFFFC));
  return it == space_.end() ? 0 : it->second;
}

void SidebandModel::SetRegister(UINT8 port, UINT32 offset, UINT32 value) {
  // Lookups use aligned 16-bit offsets, so a value stored under any other key could never be read
  // back.
  if (offset % 4 != 0 || offset > 0xFFFF) throw std::invalid_argument("sideband register offset");
  space_[UINT32{port} << 16 | offset] = value;
}

std::vector<SidebandEvent> SidebandModel::Messages() const {
  std::vector<SidebandEvent> messages;
  for (const SidebandEvent& e : trace_)
    if (e.kind == SidebandEvent::Kind::Message) messages.push_back(e);
  return messages;
}

// Serves narrow reads by shifting the containing dword. A 2-byte read at 0xFD6A0082 takes port
// 0x6A, register 0x80, and returns its upper half.
UINT32 SidebandModel::WindowRead(UINTN address, UINT8 width) const {
  const UINT32 offset = static_cast<UINT32>(address & 0xFFFF);
  const UINT8 port = static_cast<UINT8>(address >> 16);
  return (Register(port, offset) >> (8 * (offset & 3))) & Mask(width);
}

void SidebandModel::WindowWrite(UINTN address, UINT8 width, UINT32 value) {
  const UINT32 offset = static_cast<UINT32>(address & 0xFFFF);
  const UINT8 port = static_cast<UINT8>(address >> 16);
  if (width != 4 || offset % 4 != 0) throw std::invalid_argument("the window model takes aligned 32-bit writes");
  space_[UINT32{port} << 16 | offset] = value;
  trace_.push_back({SidebandEvent::Kind::WindowWrite, port, offset, value});
}

// Assembles little-endian bytes and does no range check of its own; the offset must lie within
// 0xD0-0xDF for the whole width.
UINT32 SidebandModel::BridgeBytes(UINT32 offset, UINT8 width) const {
  UINT32 value = 0;
  for (UINT8 i = 0; i < width; ++i) value |= UINT32{bridge_[offset - kFirstBridgeRegister + i]} << (8 * i);
  return value;
}

void SidebandModel::SetBridgeBytes(UINT32 offset, UINT8 width, UINT32 value) {
  for (UINT8 i = 0; i < width; ++i) bridge_[offset - kFirstBridgeRegister + i] = static_cast<UINT8>(value >> (8 * i));
}

UINT32 SidebandModel::BridgeRead(UINTN address, UINT8 width) {
  const UINT32 offset = static_cast<UINT32>(address - kBridgeConfig);
  if (offset + width > kFirstBridgeRegister + 16) throw std::invalid_argument("bridge read past 0xDF");
  UINT32 value = BridgeBytes(offset, width);
  if (offset == kStatusCommand) {
    ++statusReads_;
    // The busy bit is added to the returned value and never stored, so the real completion status
    // shows through once the countdown ends.
    if (stuck_ || busyRemaining_ > 0) {
      if (!stuck_) --busyRemaining_;
      value |= 1;
    }
  }
  return value;
}

void SidebandModel::BridgeWrite(UINTN address, UINT8 width, UINT32 value) {
  const UINT32 offset = static_cast<UINT32>(address - kBridgeConfig);
  if (offset + width > kFirstBridgeRegister + 16) throw std::invalid_argument("bridge write past 0xDF");
  // Stored before the start check, because Start takes the opcode and the other fields from the
  // stored bytes.
  SetBridgeBytes(offset, width, value);
  if (offset == kStatusCommand && (value & 1) != 0) Start();
}

void SidebandModel::Start() {
  const UINT32 address = BridgeBytes(kAddress, 4);
  const UINT8 port = static_cast<UINT8>(address >> 24);
  const UINT32 offset = (address & 0xFFFF) | (BridgeBytes(kAddressHigh, 4) << 16);
  const UINT16 statusCommand = static_cast<UINT16>(BridgeBytes(kStatusCommand, 2));
  const UINT8 opcode = static_cast<UINT8>(statusCommand >> 8);
  const UINT32 data = BridgeBytes(kData, 4);
  trace_.push_back({SidebandEvent::Kind::Message, static_cast<UINT8>(port), offset, data, opcode,
                    static_cast<UINT16>(BridgeBytes(kRouting, 2))});
  // The message is already in the trace here, but no data moves and the status word keeps its
  // start bit.
  if (stuckAfterStart_) {
    stuck_ = true;
    return;
  }
  if (completionStatus_ == 0) {
    if (IsWriteOpcode(opcode)) space_[UINT32{port} << 16 | (offset & 0xFFFC)] = data;
    if (IsReadOpcode(opcode)) SetBridgeBytes(kData, 4, Register(port, offset));
  } else {
    SetBridgeBytes(kData, 4, 0xBAD0BAD0);  // whatever a failed transaction leaves behind
  }
  // Busy cleared (after the reads that show it set), the completion status in bits 1-2.
  SetBridgeBytes(kStatusCommand, 2, (statusCommand & ~0x7u) | (UINT32{completionStatus_} << 1));
  // Replaces whatever is left of the earlier countdown. With the default of 2, two status reads
  // show busy and the third shows the completion.
  busyRemaining_ = busyReadsPerMessage_;
}

}  // namespace nvme_test
