// How the PCH's sideband bridge (bus 0, device 31, function 1) completes the messages firmware
// sends through its message registers. The bridge answers only when the machine lists that
// function among its bus-0 functions with a vendor ID other than 0xFFFF.
#pragma once
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// Completion status of a message, as bits 1-2 of the bridge's status word report it.
inline constexpr UINT8 kSidebandSuccess = 0;
inline constexpr UINT8 kSidebandError = 1;
inline constexpr UINT8 kSidebandNoResponse = 2;
inline constexpr UINT8 kSidebandErrorAlternate = 3;

struct SidebandOutcomeSpec {
  UINT8 completionStatus = kSidebandSuccess;  // 0-3; a message that does not succeed has no effect
  UINT64 busyReads = 0;                       // reads of the status word that show busy before the message completes
  bool stuckBusy = false;                     // the busy bit never clears: the message never completes
  bool operator==(const SidebandOutcomeSpec&) const = default;
};

// The outcome of one message by its number in the boot, counted from 1.
struct SidebandMessageOutcomeSpec {
  UINT64 number = 1;
  SidebandOutcomeSpec outcome;
  bool operator==(const SidebandMessageOutcomeSpec&) const = default;
};

struct SidebandBridgeSpec {
  SidebandOutcomeSpec outcome;                       // of every message not listed below
  std::vector<SidebandMessageOutcomeSpec> messages;  // each number at most once
  // A transaction in flight when the boot starts: the status word shows busy for this many
  // reads, or for good.
  UINT64 busyReadsAtStart = 0;
  bool stuckBusyAtStart = false;
  bool operator==(const SidebandBridgeSpec&) const = default;
};

}  // namespace sim
