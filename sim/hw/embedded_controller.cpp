/*
 * Acts out the controller with one input slot and a count of waiting output bytes. Time passes
 * only through reads of the status port: polling is what lets the controller take a written byte,
 * so a second write without enough polling overruns the first.
 */
#include "sim/hw/embedded_controller.h"

#include <string>

#include "sim/runtime/hex_text.h"
#include "sim/services/log_record.h"

namespace sim {

EmbeddedController::EmbeddedController(const EmbeddedControllerSpec& spec, BootLog* log)
    : spec_(spec),
      log_(log),
      pendingOutput_(spec.pendingOutputBytes),
      inputFull_(spec.inputFullAtStart),
      readsUntilTaken_(spec.statusReadsToTakeByte) {}

UINT8 EmbeddedController::Status() const {
  UINT8 status = 0;
  if (pendingOutput_ > 0 || spec_.outputStuck) status |= kOutputFull;
  if (inputFull_) status |= kInputFull;
  if (lastWasCommand_) status |= kCommandByte;
  return status;
}

UINT8 EmbeddedController::Read(UINT16 port) {
  if (port == kCommandPort) {
    ++statusReads_;
    // The EC takes a pending byte once enough reads have shown it pending.
    if (inputFull_ && !spec_.inputStuck) {
      // With 2 reads to go, two status reads still show the byte and the third shows it taken;
      // with 0 the first read already does.
      if (readsUntilTaken_ == 0) {
        inputFull_ = false;
      } else {
        --readsUntilTaken_;
      }
    }
    return Status();
  }
  ++dataReads_;
  if (pendingOutput_ == 0 && !spec_.outputStuck) return kDrainedByte;  // nothing waits: a stale byte
  // A stuck output with nothing pending must not count below zero; its reads are still recorded as
  // drained.
  if (pendingOutput_ > 0) --pendingOutput_;
  if (!trace_.empty() && trace_.back().kind == EcEvent::Kind::Drained && trace_.back().value == kDrainedByte) {
    ++trace_.back().count;
  } else {
    trace_.push_back({EcEvent::Kind::Drained, kDrainedByte});
  }
  return kDrainedByte;
}

void EmbeddedController::Write(UINT16 port, UINT8 value) {
  const bool command = port == kCommandPort;
  // Read before inputFull_ is set, or every write would look like an overrun.
  const bool overran = inputFull_;
  trace_.push_back({command ? EcEvent::Kind::Command : EcEvent::Kind::Data, value, 1, overran});
  inputFull_ = true;
  lastWasCommand_ = command;
  // Each write restarts the count, also when it replaces an untaken byte.
  readsUntilTaken_ = spec_.statusReadsToTakeByte;
  AddRecord(log_, log_category::kEc, [&] {
    std::string text =
        std::string(command ? "command " : "data ") + HexText(value, 2) + " written to port " + HexText(port, 2);
    if (overran) text += ", over a byte the EC had not taken";
    return LogLine{std::move(text), MakeFields(LogField{"port", UINT64{port}}, LogField{"value", UINT64{value}},
                                               LogField{"kind", std::string(command ? "command" : "data")},
                                               LogField{"overran", overran})};
  });
}

}  // namespace sim
