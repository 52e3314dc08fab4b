// An NVMe controller as a simulated machine describes it: the state of its vendor feature 0xD8
// and how it answers the Get Features and Set Features commands, each of which can be told to
// fail, to time out, to complete with an error status or (Set Features) not to echo the state.
#pragma once
#include <vector>

#include "uefi/base_types.h"
#include "uefi/status.h"

namespace sim {

struct NvmeAnswerSpec {
  enum class Kind : UINT8 {
    Complete,     // the command is carried out and completes with status 0
    Fail,         // PassThru returns `status`, nothing is carried out
    Timeout,      // nothing completes: the command's CommandTimeout passes, then EFI_TIMEOUT
    ErrorStatus,  // PassThru succeeds, the completion carries the status code and type below
    NoEcho,       // Set Features takes the state but completes with DW0 = 0
  };
  Kind kind = Kind::Complete;
  EFI_STATUS status = EFI_DEVICE_ERROR;  // Fail
  UINT8 statusCode = 0x06;               // ErrorStatus: internal error
  UINT8 statusCodeType = 0;              // ErrorStatus: 0-7, generic command status
  bool operator==(const NvmeAnswerSpec&) const = default;
};

struct NvmeControllerSpec {
  bool featureD8 = false;  // the feature's saved state, which it holds at power-on
  NvmeAnswerSpec getFeatures;
  NvmeAnswerSpec setFeatures;
  std::vector<UINT32> namespaces = {1};  // active namespace IDs, ascending
  bool operator==(const NvmeControllerSpec&) const = default;
};

}  // namespace sim
