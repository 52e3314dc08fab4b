/*
 * Sends one fixed error report through a protocol pointer kept in gSupportLazy, so later calls
 * skip the lookup.
 */
#include "support/services/service_globals.h"
#include "support/services/status_report.h"
#include "uefi/protocols/status_code.h"
#include "uefi/status.h"

EFI_STATUS ReportImageSecurityError() {
  if (gSupportLazy.StatusCode == nullptr) {
    // gBS is null until SupportLibInit has run with a system table; reporting then fails with a
    // status instead of a null dereference.
    if (gBS == nullptr || gBS->LocateProtocol == nullptr) return EFI_UNSUPPORTED;
    void* protocol = nullptr;
    EFI_STATUS status =
        gBS->LocateProtocol(const_cast<EFI_GUID*>(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID), nullptr, &protocol);
    if (EFI_ERROR(status) || protocol == nullptr) return EFI_UNSUPPORTED;
    // Stored only after both checks pass, so a failed lookup is tried again on the next call.
    gSupportLazy.StatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL*>(protocol);
  }
  return gSupportLazy.StatusCode->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED,
                                                   EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE, 0,
                                                   &ImageSecurityCallerId, nullptr);
}
