// The board's embedded controller as a simulated machine describes it: the ACPI EC interface
// on ports 0x62 (data) and 0x66 (status and command), how fast it takes the bytes the host
// writes, what waits in its output buffer and which of its buffers is stuck.
#pragma once
#include "uefi/base_types.h"

namespace sim {

struct EmbeddedControllerSpec {
  // Without it the ports are unclaimed and read all ones (status 0xFF: both buffers full).
  bool present = true;
  // Bytes the EC has left for the host when the boot starts; each read of the data port takes
  // one, and the output buffer shows full until none is left.
  UINT64 pendingOutputBytes = 0;
  // The output buffer stays full whatever the host drains.
  bool outputStuck = false;
  // Reads of the status port that still show a byte the host wrote as not taken; the read
  // after them finds the input buffer empty (0: the first read after the write does).
  UINT64 statusReadsToTakeByte = 0;
  // The input buffer holds a byte from before the boot, taken like any other.
  bool inputFullAtStart = false;
  // The EC takes no byte: once full, the input buffer stays full.
  bool inputStuck = false;
  bool operator==(const EmbeddedControllerSpec&) const = default;
};

}  // namespace sim
