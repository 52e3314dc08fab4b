// The Secure Boot set-up, run at each installation of VerificationReadyProtocol.
#include "image_security/guid_arg.h"
#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "support/services/service_globals.h"
#include "support/services/variables.h"
#include "uefi/guids.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/status.h"

UINT8 ReadGlobalVariableByte(const CHAR16* Name, UINT8 WhenUnreadable) {
  void* buffer = nullptr;
  UINTN size = 0;
  const EFI_STATUS status = ReadVariableSized(Name, &EFI_GLOBAL_VARIABLE, &size, &buffer);
  // Status, pointer and size are all checked before the byte is read: a one-byte variable holding
  // 0 gives 0, while a missing SecureBoot gives 1 and a missing AuditMode gives 0.
  const UINT8 value =
      !EFI_ERROR(status) && buffer != nullptr && size != 0 ? *static_cast<UINT8*>(buffer) : WhenUnreadable;
  if (buffer != nullptr) (void)gBS->FreePool(buffer);
  return value;
}

// The policies, the Secure Boot state and the crypto service are set before the handler is
// registered, because VerifyImageSignature depends on all three.
void EFIAPI SecureBootSetup(EFI_EVENT Event, void* Context) {
  for (UINT8& policy : gImageSecurity.OriginPolicyTable) policy = PolicyVerifyAccessDenied;
  // Secure Boot counts as on when its state cannot be read.
  gImageSecurity.SecureBootEnabled = ReadGlobalVariableByte(u"SecureBoot", 1);
  void* crypto = nullptr;
  // A failed lookup also replaces the pointer from an earlier run with null, and JudgeImage then
  // denies each image it gets.
  if (EFI_ERROR(gBS->LocateProtocol(GuidArg(CryptoServiceProtocolGuid), nullptr, &crypto))) crypto = nullptr;
  gImageSecurity.CryptoService = static_cast<CryptoServiceProtocol*>(crypto);
  (void)AddSecurityHandler(VerifyImageSignature, SecOpImageRequired | SecOpVerifyImage);  // kept intact when full
}
