#include "uefi/protocols/platform_image_check.h"
#include "image_security/guid_arg.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace {

// Located on first use and kept once found; while absent, every request tries again.
PlatformImageCheckProtocol* PlatformImageCheckGet() {
  if (gImageSecurity.PlatformImageCheck == nullptr) {
    void* interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(GuidArg(PlatformImageCheckProtocolGuid), nullptr, &interface))) return nullptr;
    gImageSecurity.PlatformImageCheck = static_cast<PlatformImageCheckProtocol*>(interface);
  }
  return gImageSecurity.PlatformImageCheck;
}

}  // namespace

EFI_STATUS PlatformImageCheckHandler(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy) {
  if (File == nullptr) return EFI_SUCCESS;  // nothing to judge by
  PlatformImageCheckProtocol* check = PlatformImageCheckGet();
  if (check == nullptr) return EFI_SUCCESS;  // no platform policy
  UINT32 verdict = 0;
  // Only a clear refusal counts: a failing or doubtful answer lets the image go on.
  const EFI_STATUS status = check->CheckImagePath(check, File, &verdict);
  return status == EFI_SUCCESS && verdict == PlatformImageCheckRefused ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}
