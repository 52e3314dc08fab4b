// The image loader's two questions: EFI_SECURITY2_ARCH_PROTOCOL.FileAuthentication and
// EFI_SECURITY_ARCH_PROTOCOL.FileAuthenticationState, answered by the security handlers.
#pragma once
#include "uefi/protocols/security2_arch.h"
#include "uefi/protocols/security_arch.h"

// Asks the path-class handlers about an authentication status (operation SecOpAuthState).
// EFI_INVALID_PARAMETER for a null File.
EFI_STATUS EFIAPI FileAuthenticationState(const EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus,
                                          const EFI_DEVICE_PATH_PROTOCOL* File);

// An image with its file buffer passes the deferral gate first (EFI_ACCESS_DENIED while it is
// held back, and no handler runs); then the handlers of operations 0x0F judge the request with
// an authentication status of 0. EFI_INVALID_PARAMETER with neither a path nor a buffer.
EFI_STATUS EFIAPI FileAuthentication(const EFI_SECURITY2_ARCH_PROTOCOL* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                     void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

// Installs the Security2 protocol and then the Security protocol on one new handle, kept in the
// driver's state. The status of the installation.
EFI_STATUS InstallSecurityProtocols();
