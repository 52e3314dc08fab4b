// A platform handler for capsules of one kind: CapsuleHandlerInterface, installed under the
// capsule's GUID. It records each capsule it is given (logged in category "capsule-platform")
// and answers with the status the machine gives it.
#pragma once
#include <vector>

#include "sim/machine/capsule_platform_spec.h"
#include "uefi/protocols/capsule_handler.h"

namespace sim {

class BootLog;

struct CapsuleHandlerCall {
  EFI_GUID capsuleGuid{};       // from the capsule's header
  UINT32 capsuleImageSize = 0;  // from the capsule's header
  UINTN size = 0;               // the size the caller passed
};

class CapsuleHandler {
 public:
  CapsuleHandler(const CapsuleHandlerSpec& spec, BootLog* log);
  CapsuleHandler(const CapsuleHandler&) = delete;
  CapsuleHandler& operator=(const CapsuleHandler&) = delete;

  const CapsuleHandlerSpec& Spec() const { return spec_; }
  CapsuleHandlerInterface* Interface() { return &interface_; }
  const std::vector<CapsuleHandlerCall>& Calls() const { return calls_; }

  EFI_STATUS ProcessCapsule(const EFI_CAPSULE_HEADER* capsule, UINTN size);

 private:
  const CapsuleHandlerSpec& spec_;
  BootLog* log_;
  CapsuleHandlerInterface interface_{};
  std::vector<CapsuleHandlerCall> calls_;
};

}  // namespace sim
