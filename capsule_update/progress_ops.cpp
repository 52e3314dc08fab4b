// Progress display calls around SetImage.
#include "capsule_update/progress_ops.h"

#include "capsule_update/capsule_update_state.h"
#include "capsule_update/uefi_args.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/progress_display.h"
#include "uefi/status.h"

namespace {

// Needs the display that SelectProgressOps stored, and repeats the title and argument of
// ActiveStart. Both context cells are passed by address on each call, so what the display leaves
// there is available to it at the next phase.
void Show(UINT8 Phase, UINTN Completion) {
  // The display's answer does not change the update.
  (void)gCapsule.ProgressDisplay->ShowProgress(Phase, gCapsule.ProgressTitle, gCapsule.ProgressArgument, 0, Completion,
                                               &gCapsule.ProgressContext1, &gCapsule.ProgressContext2);
}

void ActiveStart(const CHAR16* Title, UINTN Argument) {
  // Only the pointer is kept, so the title must stay valid until the last Show call of this
  // update.
  gCapsule.ProgressTitle = Title;
  gCapsule.ProgressArgument = Argument;
  Show(ProgressPhaseBegin, 0);
}

void ActiveEnd() { Show(ProgressPhaseEnd, 0); }

EFI_STATUS ActiveError(const CHAR16* Message, const CHAR16* Reason) {
  UINT64 cell = 0;
  return gCapsule.ProgressDisplay->ShowMessage(Message, Reason, TRUE, &cell);
}

EFI_STATUS EFIAPI ActiveUpdate(UINTN Completion) {
  Show(ProgressPhaseUpdate, Completion);
  return EFI_SUCCESS;
}

void SilentStart(const CHAR16*, UINTN) {}
void SilentEnd() {}
EFI_STATUS SilentError(const CHAR16*, const CHAR16*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI SilentUpdate(UINTN) { return EFI_SUCCESS; }

}  // namespace

// The initialisers are positional and must follow the member order of ProgressOps: start, end,
// error, update.
const ProgressOps ActiveProgressOps = {ActiveStart, ActiveEnd, ActiveError, ActiveUpdate};
const ProgressOps SilentProgressOps = {SilentStart, SilentEnd, SilentError, SilentUpdate};

// Must run before any active operation, because those use gCapsule.ProgressDisplay without a null
// check. The lookup is repeated on each call, and a failed one clears the stored pointer.
const ProgressOps* SelectProgressOps() {
  void* interface = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(GuidArg(ProgressDisplayProtocolGuid), nullptr, &interface);
  gCapsule.ProgressDisplay = EFI_ERROR(status) ? nullptr : static_cast<ProgressDisplayProtocol*>(interface);
  return gCapsule.ProgressDisplay != nullptr ? &ActiveProgressOps : &SilentProgressOps;
}
