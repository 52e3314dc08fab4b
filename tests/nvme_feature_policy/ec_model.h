// A small stand-in for the embedded controller in unit tests: the ACPI EC interface on ports
// 0x62 (data) and 0x66 (status/command). Bytes left for the host keep the output buffer full
// until they are drained; a byte the host writes keeps the input buffer full until the EC
// takes it, after a set number of status reads. Either buffer can be stuck. Every byte written
// and drained is recorded in order.
#pragma once
#include <vector>

#include "sim/hw/machine_hardware.h"

namespace nvme_test {

struct EcEvent {
  enum class Kind { Command, Data, Drained };
  Kind kind = Kind::Command;
  UINT8 value = 0;
  bool operator==(const EcEvent&) const = default;
};

class EcModel {
 public:
  static constexpr UINT16 kDataPort = 0x62;
  static constexpr UINT16 kCommandPort = 0x66;

  explicit EcModel(sim::MachineHardware& hardware);

  // Bytes waiting for the host (output buffer full until all are read from the data port).
  void SetPendingOutput(UINT64 bytes) { pendingOutput_ = bytes; }
  void SetOutputStuck(bool stuck) { outputStuck_ = stuck; }
  // A byte the host wrote earlier that the EC has not taken yet (input buffer full now).
  void SetInputFull(UINT64 statusReadsUntilTaken) {
    inputFull_ = true;
    untilTaken_ = statusReadsUntilTaken;
  }
  // Status reads that still show each newly written byte untaken.
  void SetStatusReadsToTakeByte(UINT64 reads) { readsToTake_ = reads; }
  void SetInputStuck(bool stuck) { inputStuck_ = stuck; }

  const std::vector<EcEvent>& Trace() const { return trace_; }
  UINT64 StatusReads() const { return statusReads_; }
  UINT64 DataReads() const { return dataReads_; }

 private:
  UINT32 Read(UINT16 port);
  void Write(UINT16 port, UINT8 value);

  UINT64 pendingOutput_ = 0;
  bool outputStuck_ = false;
  bool inputFull_ = false;
  bool inputStuck_ = false;
  UINT64 untilTaken_ = 0;
  UINT64 readsToTake_ = 0;
  UINT64 statusReads_ = 0;
  UINT64 dataReads_ = 0;
  std::vector<EcEvent> trace_;
};

}  // namespace nvme_test
