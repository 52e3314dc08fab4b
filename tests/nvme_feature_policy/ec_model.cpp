/*
 * Answers byte-wide port accesses from a small buffer state that advances with the reads and
 * writes themselves, not with time. The constructor maps both ports to Read and Write, which share
 * that state and append to one trace. Tests set the state first, then run the channel code against
 * it.
 */
#include "tests/nvme_feature_policy/ec_model.h"

#include <stdexcept>

namespace nvme_test {
namespace {
constexpr UINT8 kObf = 0x01;
constexpr UINT8 kIbf = 0x02;
constexpr UINT8 kDrainedByte = 0xA5;
}  // namespace

EcModel::EcModel(sim::MachineHardware& hardware) {
  for (UINT16 port : {kDataPort, kCommandPort}) {
    // The handlers capture this, so the model must stay at its address while the hardware can call
    // them.
    hardware.MapPorts(port, 1,
                      sim::PortDevice{[this](UINT16 p, UINT8 width) {
                                        if (width != 1) throw std::invalid_argument("EC ports are 8 bits wide");
                                        return Read(p);
                                      },
                                      [this](UINT16 p, UINT8 width, UINT32 value) {
                                        if (width != 1) throw std::invalid_argument("EC ports are 8 bits wide");
                                        Write(p, static_cast<UINT8>(value));
                                      }});
  }
}

UINT32 EcModel::Read(UINT16 port) {
  if (port == kDataPort) {
    ++dataReads_;
    if (pendingOutput_ == 0 && !outputStuck_) return 0;
    if (pendingOutput_ > 0) --pendingOutput_;
    trace_.push_back({EcEvent::Kind::Drained, kDrainedByte});
    return kDrainedByte;
  }
  ++statusReads_;
  if (inputFull_ && !inputStuck_) {
    // After SetInputFull(1) the first status read counts down and still shows the buffer full; the
    // second shows it empty.
    if (untilTaken_ == 0) {
      inputFull_ = false;  // taken
    } else {
      --untilTaken_;
    }
  }
  UINT8 status = 0;
  if (pendingOutput_ > 0 || outputStuck_) status |= kObf;
  if (inputFull_ || inputStuck_) status |= kIbf;
  return status;
}

void EcModel::Write(UINT16 port, UINT8 value) {
  trace_.push_back({port == kCommandPort ? EcEvent::Kind::Command : EcEvent::Kind::Data, value});
  inputFull_ = true;
  untilTaken_ = readsToTake_;
}

}  // namespace nvme_test
