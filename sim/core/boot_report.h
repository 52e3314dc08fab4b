// How one boot of a run ended, as data: completed, reset (its type and status), halted, crashed
// (the signal, the image running, where it struck) or hung (the image running, the last
// record), with what each image kept in pool memory. The CLI prints it; a JSON report can
// write every field as it is.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "uefi/base_types.h"

namespace sim {

enum class BootEnd { Completed, Reset, Halted, Crashed, Hung };

// An address of the boot's process, placed in the image whose code holds it when there is one.
struct CodeLocation {
  UINT64 address = 0;
  std::string image;  // empty when the address lies outside every image
  UINT64 offset = 0;  // from the image's load base (as its shared object's symbols count)
  // The function that holds it, "Fault+0x12", when known (a target image's map file names it).
  std::string function;
};
// "ProbeDriver+0x1f3c", "EmulatorTestGuest+0x1044 (Fault+0x14)", or "0x10" outside every image.
std::string LocationText(const CodeLocation& location);

struct CrashReport {
  int signal = 0;                           // the signal that ended the boot's process; 0 when it exited instead
  int exitStatus = 0;                       // its exit status when signal is 0 (a sanitizer report, for one)
  std::string cause;                        // what else ended it, when neither says (a malformed message)
  std::string image;                        // the image running; empty when not known
  std::optional<CodeLocation> instruction;  // where the faulting instruction is
  std::optional<CodeLocation> address;      // the address a SIGSEGV or SIGBUS accessed
};

struct HangReport {
  double seconds = 0;                       // the real-time limit without progress that ended the boot
  std::string image;                        // the image running when the boot was stopped; empty when not known
  std::optional<CodeLocation> instruction;  // where it was running
  std::optional<LogEntry> lastRecord;       // the boot's last record
};

// Pool memory an image still held when the boot ended.
struct LeakEntry {
  std::string image;
  UINT64 allocations = 0;
  UINT64 bytes = 0;
};

struct BootReport {
  int index = 0;
  BootEnd end = BootEnd::Completed;
  std::optional<BootEnded> ended;  // Reset and Halted: what ended it
  std::optional<CrashReport> crash;
  std::optional<HangReport> hang;
  std::vector<LeakEntry> leaks;  // empty for a boot that crashed or hung
  UINT64 endTimeNs = 0;          // the virtual time of the boot's last known moment
  UINT64 poolPeakBytes = 0;      // the most pool and page memory live at once (0 for a boot that crashed or hung)
};

// "SIGILL (illegal instruction)"; "signal 40" for one without a name.
std::string SignalText(int signal);
// One line for the log and the run's summary, e.g. "boot 0 crashed: SIGILL (illegal
// instruction) in ProbeDriver at ProbeDriver+0x1f3c" or "the boot ended with a warm reset".
std::string DescribeBootEnd(const BootReport& report);

}  // namespace sim
