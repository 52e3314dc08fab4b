/*
 * Runs the message registers as a state machine that moves only when firmware touches them. A
 * write that sets the busy bit makes Start take a snapshot of the registers; ReadStatus then
 * counts down the busy reads and calls Complete. The fabric therefore sees a message at a status
 * read, not at the write that started it, and window writes made in between take effect first.
 */
#include "sim/hw/sideband_bridge.h"

#include <set>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

constexpr UINT16 kCompletionBits = 0x0006;

void CheckOutcome(const SidebandOutcomeSpec& outcome, const std::string& which) {
  // Complete keeps two bits of the status, so a 4 would turn into 0 and read as success.
  if (outcome.completionStatus > 3)
    throw std::invalid_argument("sideband bridge: " + which + " has completion status " +
                                std::to_string(outcome.completionStatus) + " (0 to 3)");
}

}  // namespace

SidebandBridge::SidebandBridge(const SidebandBridgeSpec& spec, SidebandFabric& fabric) : spec_(spec), fabric_(fabric) {
  CheckOutcome(spec.outcome, "every message");
  std::set<UINT64> numbers;
  for (const SidebandMessageOutcomeSpec& m : spec.messages) {
    const std::string which = "message " + std::to_string(m.number);
    // Start counts from 1, so an outcome numbered 0 would never apply.
    if (m.number == 0 || !numbers.insert(m.number).second)
      throw std::invalid_argument("sideband bridge: " + which + " is numbered from 1 and given once");
    CheckOutcome(m.outcome, which);
  }
  // Busy here comes without an inFlight_ message, so Complete later delivers nothing and reports
  // completion status 0.
  if (spec.stuckBusyAtStart || spec.busyReadsAtStart > 0) {
    status_ |= kBusy;
    stuck_ = spec.stuckBusyAtStart;
    busyReadsLeft_ = spec.busyReadsAtStart;
  }
}

UINT32 SidebandBridge::Field(UINT32 offset, UINT8 width) const {
  UINT32 value = 0;
  for (UINT8 i = 0; i < width; ++i) value |= UINT32{registers_[offset + i]} << (8 * i);
  return value;
}

UINT32 SidebandBridge::Read(UINTN address, UINT8 width) {
  const UINT32 first = static_cast<UINT32>(address - kMessageRegisters);
  const bool coversStatus = first <= kStatusOffset + 1 && first + width > kStatusOffset;
  // One access counts as one status read even if it covers both bytes. It comes before the loop
  // because it may complete the message and change data bytes that the same access returns.
  const UINT16 status = coversStatus ? ReadStatus() : status_;
  UINT32 value = 0;
  for (UINT32 i = 0; i < width && first + i < kMessageRegisterBytes; ++i) {
    const UINT32 at = first + i;
    UINT8 byte = registers_[at];
    if (at == kStatusOffset) byte = static_cast<UINT8>(status);
    if (at == kStatusOffset + 1) byte = static_cast<UINT8>(status >> 8);
    value |= UINT32{byte} << (8 * i);
  }
  return value;
}

void SidebandBridge::Write(UINTN address, UINT8 width, UINT32 value) {
  if ((status_ & kBusy) != 0) return;  // the registers belong to the message in flight
  const UINT32 first = static_cast<UINT32>(address - kMessageRegisters);
  bool start = false;
  for (UINT32 i = 0; i < width && first + i < kMessageRegisterBytes; ++i) {
    const UINT32 at = first + i;
    const UINT8 byte = static_cast<UINT8>(value >> (8 * i));
    if (at == kStatusOffset) {
      // The completion bits are the bridge's to report; firmware's bits 0 and 3-7 are kept.
      status_ = static_cast<UINT16>((status_ & 0xFF00) | (byte & ~kCompletionBits) | (status_ & kCompletionBits));
      start = (byte & kBusy) != 0;
    } else if (at == kStatusOffset + 1) {
      status_ = static_cast<UINT16>((status_ & 0x00FF) | UINT16{byte} << 8);
    } else {
      registers_[at] = byte;
    }
  }
  // Starting waits for the whole access: a 32-bit write at 0xD8 also carries the opcode and the
  // routing word, which Start reads.
  if (start) Start();
}

void SidebandBridge::Start() {
  const UINT32 address = Field(0x00, 4);
  // Address 0x6A000400 with 0x0001 in the high register gives port 0x6A, offset 0x00010400.
  const SidebandTransaction message{static_cast<UINT8>(address >> 24), (address & 0xFFFF) | Field(0x0C, 4) << 16,
                                    static_cast<UINT8>(status_ >> 8), Field(0x04, 4),
                                    static_cast<UINT16>(Field(0x0A, 2))};
  const UINT64 number = ++messages_;
  SidebandOutcomeSpec outcome = spec_.outcome;
  for (const SidebandMessageOutcomeSpec& m : spec_.messages)
    if (m.number == number) outcome = m.outcome;
  status_ |= kBusy;
  // Nothing clears stuck_ again, so the bridge stays busy and ignores later writes.
  if (outcome.stuckBusy) {
    stuck_ = true;
    fabric_.RecordStuck(message);
    return;
  }
  busyReadsLeft_ = outcome.busyReads;
  pendingStatus_ = outcome.completionStatus;
  inFlight_ = message;
}

UINT16 SidebandBridge::Complete() {
  UINT8 completion = 0;
  if (inFlight_) {
    // Seeded with the data register, so a write or a failed message puts back the same bytes.
    UINT32 read = Field(0x04, 4);
    completion = fabric_.Deliver(*inFlight_, pendingStatus_, read);
    for (UINT32 i = 0; i < 4; ++i) registers_[0x04 + i] = static_cast<UINT8>(read >> (8 * i));
    inFlight_.reset();
  }
  // With completion 2, a status word of 0x0601 becomes 0x0604: busy is cleared and the opcode
  // stays.
  status_ = static_cast<UINT16>((status_ & ~(kBusy | kCompletionBits)) | (completion & 3) << 1);
  return status_;
}

}  // namespace sim
