// The connection between a run and the process that runs one of its boots: a socket pair made
// before the fork, each process keeping one end. The boot's side sends BootMessages and waits
// for the answer to each non-volatile change; the run's side reads whatever has arrived and
// decodes whole frames. A send to a process that has gone fails instead of raising SIGPIPE.
#pragma once
#include <optional>
#include <vector>

#include "sim/core/run_message.h"

namespace sim {

class RunChannel {
 public:
  // Throws std::system_error when no socket pair can be made.
  RunChannel();
  ~RunChannel();
  RunChannel(const RunChannel&) = delete;
  RunChannel& operator=(const RunChannel&) = delete;

  // After the fork, each process closes the other's end.
  void KeepBootEnd();
  void KeepRunEnd();

  // The boot's side. Send returns false when the run is gone, and throws std::length_error for
  // a message over kMaxFrameBytes (inside a service: EFI_OUT_OF_RESOURCES).
  bool Send(const BootMessage& message);
  // Blocks until the run answers; empty when it is gone or the answer is malformed.
  std::optional<CommitAnswer> AwaitAnswer();

  // The run's side.
  int RunFd() const { return runFd_; }
  bool Answer(const CommitAnswer& answer);
  enum class Received { Messages, Closed, Malformed };
  // One read of what has arrived (the descriptor is readable); appends every whole frame to
  // `out`. Closed: the other end is gone (a frame it was cut off in is dropped); Malformed: a
  // frame that does not decode.
  Received Receive(std::vector<BootMessage>& out);

 private:
  int runFd_ = -1;
  int bootFd_ = -1;
  std::vector<UINT8> pending_;  // bytes of frames not yet whole
};

}  // namespace sim
