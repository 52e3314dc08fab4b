// The digest loop of the Secure Boot verification: the image's SHA-256, SHA-384 and SHA-512
// digests against dbx, and against db while no signature has trusted the image.
#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/image_security_state.h"
#include "image_security/verify/digest_algorithms.h"
#include "image_security/verify/image_digest.h"
#include "image_security/verify/signature_database.h"
#include "uefi/image_execution_info.h"
#include "uefi/status.h"

namespace {

constexpr UINT32 kFirstDigest = DigestSha256;  // SHA-1 digests are not looked up
constexpr UINT32 kLastDigest = DigestSha512;

// A digest that can change neither the verdict nor a record need not be computed: the image is
// already trusted by a signature, audit mode records nothing, and dbx was read and holds no list
// of the digest's type, so the digest can be found in neither database that would be asked.
bool DigestCanBeSkipped(bool TrustedWithoutAudit, UINT32 Index) {
  return TrustedWithoutAudit && !SignatureDatabaseMayList(kDbx, *DigestAlgorithmOf(Index)->CertType);
}

}  // namespace

bool CheckImageDigests(VerifyRequest* Request) {
  const ImageVerifyState& state = gImageSecurity.VerifyState;
  const bool trustedWithoutAudit = Request->Status == EFI_SUCCESS && state.AuditModeValue == 0;
  UINT32 action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
  for (UINT32 index = kFirstDigest; index <= kLastDigest; ++index) {
    // A digest held from the signatures is used again, unless its computation failed there.
    if (state.DigestAlgorithm != index || !state.DigestComputed) {
      if (DigestCanBeSkipped(trustedWithoutAudit, index)) continue;
      if (!ComputeImageDigest(index)) return false;  // a digest that cannot be had is not looked up: refused
    }
    if (IsDigestListed(kDbx)) {
      Request->Status = EFI_ACCESS_DENIED;
      action = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
      if (state.AuditModeValue == 0) {
        (void)RecordImageDigest(*Request, action);
        return false;
      }
    } else if (EFI_ERROR(Request->Status) && IsDigestListed(kDb)) {
      Request->Status = EFI_SUCCESS;
      action = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED;
    } else {
      action = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED;
    }
    if (state.AuditModeValue == 1 && RecordImageDigest(*Request, action | EFI_IMAGE_EXECUTION_INITIALIZED)) {
      action |= EFI_IMAGE_EXECUTION_INITIALIZED;
    }
  }
  if (Request->Status == EFI_SUCCESS) return true;
  if (state.DigestSize != 0) (void)RecordImageDigest(*Request, action);
  return false;
}
