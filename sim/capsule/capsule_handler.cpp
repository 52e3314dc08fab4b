/*
 * Stands in for a platform's capsule handler: it notes the call and returns a status fixed in
 * advance, without processing the capsule. Firmware code calls the thunk through the published
 * interface; the thunk finds the owning object through the active boot's capsule platform and
 * passes the call on to it.
 */
#include "sim/capsule/capsule_handler.h"

#include "sim/capsule/capsule_platform.h"
#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/services/guid_names.h"
#include "sim/services/log_record.h"
#include "sim/services/status_name.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI ProcessCapsuleThunk(CapsuleHandlerInterface* This, EFI_CAPSULE_HEADER* Capsule, UINTN CapsuleSize) {
  return GuardService("CapsuleHandler.ProcessCapsule", [&]() -> EFI_STATUS {
    CapsuleHandler* handler = HasActiveBoot() && ActiveBoot().capsulePlatform != nullptr
                                  ? ActiveBoot().capsulePlatform->FindHandler(This)
                                  : nullptr;
    // An interface pointer that the active boot does not know, or a call without a boot or capsule
    // platform, ends here and leaves no record.
    if (handler == nullptr) return EFI_INVALID_PARAMETER;
    return handler->ProcessCapsule(Capsule, CapsuleSize);
  });
}

}  // namespace

// The specification is kept by reference and must outlive the handler.
CapsuleHandler::CapsuleHandler(const CapsuleHandlerSpec& spec, BootLog* log) : spec_(spec), log_(log) {
  interface_.ProcessCapsule = ProcessCapsuleThunk;
}

EFI_STATUS CapsuleHandler::ProcessCapsule(const EFI_CAPSULE_HEADER* capsule, UINTN size) {
  if (capsule == nullptr) return EFI_INVALID_PARAMETER;
  // The two sizes are stored side by side without being compared, so a caller that passes a size
  // different from the header's can be seen in the record.
  const CapsuleHandlerCall call{capsule->CapsuleGuid, capsule->CapsuleImageSize, size};
  calls_.push_back(call);
  AddRecord(log_, log_category::kCapsulePlatform, [&] {
    return LogLine{"capsule handler " + GuidToString(spec_.capsuleGuid) + " given a capsule of " +
                       std::to_string(call.capsuleImageSize) + " bytes (size " + std::to_string(size) +
                       "): " + StatusName(spec_.status),
                   {{"handler", GuidToString(spec_.capsuleGuid)},
                    {"capsuleImageSize", UINT64{call.capsuleImageSize}},
                    {"size", UINT64{size}},
                    {"status", StatusName(spec_.status)}}};
  });
  return spec_.status;
}

}  // namespace sim
