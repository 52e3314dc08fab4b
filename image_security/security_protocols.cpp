/*
 * Answers the image loader's two architectural protocols by turning each call into one walk of the
 * registered handlers. The two calls differ in operation mask and in whether a file buffer goes
 * along, which decides the class of handlers that runs. Only a request with a buffer meets the
 * deferral gate first.
 */
#include "image_security/security_protocols.h"

#include "image_security/deferred_images.h"
#include "image_security/guid_arg.h"
#include "image_security/image_security_state.h"
#include "image_security/security_handler_registry.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {

// Everything the image loader may ask with a file buffer, or with a device path alone.
constexpr UINT32 kFileAuthenticationOperations =
    SecOpVerifyImage | SecOpBufferReserved | SecOpMeasureImage | SecOpPathCheck;

EFI_SECURITY2_ARCH_PROTOCOL gSecurity2Protocol = {FileAuthentication};
EFI_SECURITY_ARCH_PROTOCOL gSecurityProtocol = {FileAuthenticationState};

}  // namespace

EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File) {
  return RunSecurityHandlers(SecOpAuthState, AuthenticationStatus, File, nullptr, 0, FALSE);
}

EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  if (FileBuffer != nullptr) {
    if (EFI_STATUS s = AdmissionGate(File, BootPolicy); EFI_ERROR(s)) return s;  // held back: no handler runs
  }
  // Without a buffer the mask 0x0F meets the path class 0x18 in 0x08 alone, so handlers registered
  // just for SecOpAuthState are not run from here.
  return RunSecurityHandlers(kFileAuthenticationOperations, 0, File, FileBuffer, FileSize, BootPolicy);
}

EFI_STATUS InstallSecurityProtocols() {
  // A null SecurityHandle makes this call create the handle and store it there; if one interface
  // cannot be installed, neither stays.
  return gBS->InstallMultipleProtocolInterfaces(&gImageSecurity.SecurityHandle,
                                                GuidArg(EFI_SECURITY2_ARCH_PROTOCOL_GUID), &gSecurity2Protocol,
                                                GuidArg(EFI_SECURITY_ARCH_PROTOCOL_GUID), &gSecurityProtocol, nullptr);
}
