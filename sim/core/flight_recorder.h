// A page shared by a run and the process that runs one of its boots, mapped before the fork:
// what the run cannot learn from that process once it is gone. The boot's process arms it;
// from then on a fault signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS) writes
// into it, from the signal handler and with nothing but stores, the signal, the faulting
// address, the interrupted instruction and the handle of the image running, then ends the
// process with that signal. The snapshot signal writes the same without ending anything, so
// that the run can ask a boot that stopped making progress where it is.
//
// The run reads the page only once the process has ended or been asked, and checks what it
// reads: it trusts no memory of a process a driver has faulted in.
#pragma once
#include <csignal>
#include <optional>
#include <string>

#include "uefi/base_types.h"

namespace sim {

class FlightRecorder {
 public:
  static constexpr int kSnapshotSignal = SIGUSR1;

  struct Snapshot {
    int signal = 0;
    int code = 0;                        // si_code: > 0 for a fault the processor raised
    UINT64 address = 0;                  // si_addr
    UINT64 instruction = 0;              // the interrupted instruction pointer
    std::optional<UINT64> runningImage;  // its handle (0: the firmware core); empty when unknown
    // For a fault of guest code, which the CPU emulator raised and the process survived: the
    // function holding the instruction (from the image's map file) and what ended the boot when
    // the signal alone does not say it; empty otherwise. Each at most kTextBytes.
    std::string function;
    std::string cause;
  };
  static constexpr size_t kTextBytes = 160;

  // Throws std::system_error when the page cannot be mapped.
  FlightRecorder();
  ~FlightRecorder();
  FlightRecorder(const FlightRecorder&) = delete;
  FlightRecorder& operator=(const FlightRecorder&) = delete;

  // In the boot's process, before any driver runs: installs the handlers (on a stack of their
  // own, so that a stack overflow is recorded too). One recorder per process can be armed.
  void Arm();

  // In the boot's process, outside any handler: records a fault that did not raise a signal (a
  // guest's) as the handler records a fault signal, texts cut to kTextBytes. False when a
  // snapshot was written already (the first one wins).
  bool Record(const Snapshot& snapshot);

  // The first snapshot written, when one is complete.
  std::optional<Snapshot> Read() const;

  struct Page;  // the shared layout, known to the handlers only

 private:
  Page* page_;
};

}  // namespace sim
