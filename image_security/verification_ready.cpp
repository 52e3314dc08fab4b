/*
 * Ties the Secure Boot set-up to a protocol notification: the event is created first, because the
 * registration needs it, and SecureBootSetup then runs at TPL_CALLBACK.
 */
#include "image_security/verification_ready.h"

#include "image_security/guid_arg.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/verification_ready.h"
#include "uefi/status.h"

void WatchVerificationReady() {
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SecureBootSetup, nullptr,
                                 &gImageSecurity.ReadinessEvent))) {
    // Keeps the state at a definite null, whatever the failed call left in the field.
    gImageSecurity.ReadinessEvent = nullptr;
    return;  // images are then judged without Secure Boot verification
  }
  (void)gBS->RegisterProtocolNotify(GuidArg(VerificationReadyProtocolGuid), gImageSecurity.ReadinessEvent,
                                    &gImageSecurity.ReadinessRegistration);  // nothing to undo: the event stays
}
