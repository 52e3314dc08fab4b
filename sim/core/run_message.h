// What the process running a boot tells the run, and the run's answer, as framed bytes.
//
// A frame is a 4-byte little-endian length, then that many bytes: a 1-byte kind and the fields
// (integers little-endian, strings and byte runs as a 4-byte length and the bytes). The run
// decodes every frame with bounds checks and refuses anything malformed: after a driver has
// run in that process, nothing it sends is trusted to be well formed.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_report.h"
#include "sim/runtime/variable_store.h"

namespace sim {

// An image the boot added, with the extent of its host code when it has any (load base as
// its symbols count, and the end of its last segment).
struct ImageAdded {
  UINT64 handle = 0;
  std::string name;
  UINT64 codeBase = 0;
  UINT64 codeEnd = 0;  // 0 without code
  bool target = false;  // run under the CPU emulator: its code is guest memory, [codeBase, codeEnd)
};

// A non-volatile variable the boot stored (value set) or erased; the run answers with a
// CommitAnswer before the change is reported done.
struct VariableChange {
  VariableKey key;
  std::optional<VariableValue> value;
};

struct BootFinished {
  std::optional<BootEnded> ended;  // empty: the boot completed
  UINT64 clockNs = 0;              // the virtual clock when it ended
  std::vector<LeakEntry> leaks;
  UINT64 poolPeakBytes = 0;
};

// The simulator failed outside any driver (the machine description refused, for one).
struct BootFailed {
  bool invalidMachine = false;
  std::string what;
};

using BootMessage = std::variant<LogEntry, ImageAdded, VariableChange, BootFinished, BootFailed>;

struct CommitAnswer {
  EFI_STATUS status = EFI_SUCCESS;
};

// Largest frame either side accepts: a variable of the largest store with room to spare.
inline constexpr size_t kMaxFrameBytes = size_t{64} << 20;

// The whole frame, length included.
std::vector<UINT8> EncodeFrame(const BootMessage& message);
std::vector<UINT8> EncodeFrame(const CommitAnswer& answer);
// The payload of one frame (without its length); empty when malformed.
std::optional<BootMessage> DecodeBootMessage(std::span<const UINT8> payload);
std::optional<CommitAnswer> DecodeCommitAnswer(std::span<const UINT8> payload);

}  // namespace sim
