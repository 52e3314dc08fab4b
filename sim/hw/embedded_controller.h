// The board's embedded controller behind the ACPI EC interface: the status and command port
// 0x66 and the data port 0x62.
//
// Status bits: 0 output buffer full (a byte waits for the host on the data port), 1 input
// buffer full (the EC has not taken the host's last byte yet), 3 that byte was a command. A
// byte the host writes fills the input buffer; the EC takes it once the machine's number of
// status reads have shown it pending. Each read of the data port takes one waiting byte from
// the output buffer. Either buffer can be stuck.
//
// Every byte written and drained is recorded, runs of equal drained bytes as one entry, and each
// byte written is logged.
#pragma once
#include <span>
#include <vector>

#include "sim/machine/embedded_controller_spec.h"

namespace sim {

class BootLog;

struct EcEvent {
  enum class Kind : UINT8 { Command, Data, Drained };
  Kind kind = Kind::Command;
  UINT8 value = 0;
  UINT64 count = 1;  // Drained: the bytes of the run
  // Command and Data: the input buffer still held an untaken byte, which this one replaced.
  bool overran = false;
  bool operator==(const EcEvent&) const = default;
};

class EmbeddedController {
 public:
  static constexpr UINT16 kDataPort = 0x62;
  static constexpr UINT16 kCommandPort = 0x66;
  static constexpr UINT8 kOutputFull = 0x01;
  static constexpr UINT8 kInputFull = 0x02;
  static constexpr UINT8 kCommandByte = 0x08;
  static constexpr UINT8 kDrainedByte = 0x00;  // what a waiting byte reads as

  // Records go to `log` (not owned; null for none).
  EmbeddedController(const EmbeddedControllerSpec& spec, BootLog* log);

  // One byte of either port: the status or the next waiting byte; a command or a data byte.
  UINT8 Read(UINT16 port);
  void Write(UINT16 port, UINT8 value);

  std::span<const EcEvent> Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  UINT64 StatusReads() const { return statusReads_; }
  UINT64 DataReads() const { return dataReads_; }

 private:
  UINT8 Status() const;

  const EmbeddedControllerSpec spec_;
  BootLog* log_;
  UINT64 pendingOutput_;
  bool inputFull_;
  bool lastWasCommand_ = false;
  UINT64 readsUntilTaken_;
  UINT64 statusReads_ = 0;
  UINT64 dataReads_ = 0;
  std::vector<EcEvent> trace_;
};

}  // namespace sim
