/*
 * Hashes the image with the algorithm its signature names: the crypto service supplies the index,
 * and ComputeImageDigest leaves the result in the shared verification state.
 */
#include "image_security/verify/crypto_calls.h"
#include "image_security/verify/image_digest.h"
#include "image_security/verify/image_verify_state.h"
#include "uefi/status.h"

EFI_STATUS DigestBySignature(const void* SignedData, UINTN SignedDataSize) {
  // Starting at DigestNone lets the range check refuse a successful query that wrote no answer.
  UINT8 algorithm = DigestNone;
  void* answer = &algorithm;
  UINTN size = 0;
  const EFI_STATUS status = CryptoPkcs7Query(SignedData, SignedDataSize, nullptr, 0, &answer, &size,
                                             Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassDigestAlgorithm);
  if (EFI_ERROR(status)) return status;
  if (algorithm > DigestSha512) return EFI_UNSUPPORTED;
  if (!ComputeImageDigest(algorithm)) return EFI_SECURITY_VIOLATION;
  return status;
}
