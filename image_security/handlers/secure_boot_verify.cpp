// The Secure Boot verification handler: the policy of the image's origin, the Secure Boot and
// audit-mode state, then the image's signatures and digests; what it found goes to the Image
// Execution Information Table, and the db entry that trusted an allowed image to
// AuthorizingEntryTable.
#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/execution_info_table.h"
#include "image_security/guid_arg.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_origin.h"
#include "image_security/image_security_state.h"
#include "image_security/verify/image_digest.h"
#include "platform/unaligned.h"
#include "support/device_path_text/device_path_text.h"
#include "support/services/config_table.h"
#include "support/services/pool.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"
#include "uefi/status.h"

namespace {

constexpr UINT32 kPolicyFailedRecord = EFI_IMAGE_EXECUTION_POLICY_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED;

// Firmware images run unverified; the three verified origins have their slots; anything else,
// an image without a path included, is verified and denied on refusal.
UINT8 OriginPolicyOf(const EFI_DEVICE_PATH_PROTOCOL* File) {
  switch (File != nullptr ? ClassifyImageOrigin(File) : OriginUnclassified) {
    case OriginFirmware:
      return PolicyRunUnverified;
    case OriginOptionRom:
      return gImageSecurity.OriginPolicyTable[PolicySlotOptionRom];
    case OriginRemovableMedia:
      return gImageSecurity.OriginPolicyTable[PolicySlotRemovableMedia];
    case OriginFixedMedia:
      return gImageSecurity.OriginPolicyTable[PolicySlotFixedMedia];
    default:
      return PolicyVerifyAccessDenied;
  }
}

// Policies that refuse without verifying: 1 by its meaning, 2 and 5 because no verification
// is defined for them (they fail closed).
bool RefusesUnverified(UINT8 Policy) {
  return Policy == PolicyRefuseUnverified || Policy == PolicyUnsupported2 || Policy == PolicyUnsupported5;
}

// Headers, signatures, digests: whether the image may run.
bool IsImageAllowed(VerifyRequest* Request, const void* FileBuffer, UINTN FileSize) {
  PeImageContext context;
  if (EFI_ERROR(BeginImageVerification(FileBuffer, FileSize, &context))) return false;
  switch (CheckImageSignatures(Request)) {
    case SignaturesRefuse:
      return false;
    case SignaturesAllow:
      return true;
    case SignaturesThenDigest:
      break;
  }
  return CheckImageDigests(Request);
}

// Publishes where in db the entry lies that trusted the allowed image, when one did, and
// forgets it for the next image. The table is installed once and rewritten in place after.
void PublishAuthorizingEntry() {
  ImageVerifyState& state = gImageSecurity.VerifyState;
  if (state.AuthorizingEntryOffset != 0 && state.AuthorizingEntrySize != 0) {
    auto* table = static_cast<UINT8*>(FindConfigTablePtr(&AuthorizingEntryTableGuid));
    if (table == nullptr) {
      table = static_cast<UINT8*>(PoolAlloc(2 * sizeof(UINT32)));
      if (table != nullptr && EFI_ERROR(gBS->InstallConfigurationTable(GuidArg(AuthorizingEntryTableGuid), table))) {
        (void)gBS->FreePool(table);
        table = nullptr;
      }
    }
    if (table != nullptr) {
      WriteUnaligned32(table, state.AuthorizingEntryOffset);
      WriteUnaligned32(table + sizeof(UINT32), state.AuthorizingEntrySize);
    }
  }
  state.AuthorizingEntryOffset = 0;
  state.AuthorizingEntrySize = 0;
}

// From the policy on, once a verification is due: the verdict before audit mode is applied.
EFI_STATUS JudgeImage(VerifyRequest* Request, UINT8 Policy, const void* FileBuffer, UINTN FileSize) {
  if (RefusesUnverified(Policy) || gImageSecurity.CryptoService == nullptr) {
    AppendExecutionRecord(kPolicyFailedRecord, Request->Name, Request->File, nullptr, 0);
    return EFI_ACCESS_DENIED;
  }
  if (FileBuffer == nullptr) return EFI_INVALID_PARAMETER;
  if (IsImageAllowed(Request, FileBuffer, FileSize)) {
    PublishAuthorizingEntry();
    return EFI_SUCCESS;
  }
  const EFI_STATUS refusal = Policy == PolicyVerifySecurityViolation ? EFI_SECURITY_VIOLATION : EFI_ACCESS_DENIED;
  // Audit mode records and allows whatever its checks found.
  return gImageSecurity.VerifyState.AuditModeValue == 1 ? EFI_SUCCESS : refusal;
}

}  // namespace

bool RecordImageDigest(const VerifyRequest& Request, UINT32 Action) {
  const ImageVerifyState& state = gImageSecurity.VerifyState;
  EFI_SIGNATURE_LIST* list = nullptr;
  UINTN listSize = 0;
  if (EFI_ERROR(MakeSignatureList(state.Digest, state.DigestSize, state.DigestCertType, &list, &listSize))) {
    return false;
  }
  AppendExecutionRecord(Action, Request.Name, Request.File, list, listSize);
  (void)gBS->FreePool(list);
  return true;
}

EFI_STATUS VerifyImageSignature(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                                UINTN FileSize, BOOLEAN BootPolicy) {
  ImageVerifyState& state = gImageSecurity.VerifyState;
  state.DigestAlgorithm = DigestNone;
  state.DigestSize = 0;
  state.DigestComputed = FALSE;
  const UINT8 policy = OriginPolicyOf(File);
  if (policy == PolicyRunUnverified) return EFI_SUCCESS;
  state.AuditModeValue = ReadGlobalVariableByte(u"AuditMode", 0);
  if (gImageSecurity.SecureBootEnabled == 0 && state.AuditModeValue == 0) return EFI_SUCCESS;

  CHAR16* name = FormatDevicePath(File, FALSE, TRUE);  // null without a path, or without memory
  VerifyRequest request = {File, name, EFI_ACCESS_DENIED};
  const EFI_STATUS status = JudgeImage(&request, policy, FileBuffer, FileSize);
  if (name != nullptr) (void)gBS->FreePool(name);
  return status;
}
