/*
 * Forwards the crypto requests to the located service, so that callers need neither the instance
 * nor a null check. The pointer is read from the driver's state on each call, so a service located
 * later is used from the next call on.
 */
#include "image_security/verify/crypto_calls.h"

#include "image_security/image_security_state.h"
#include "uefi/status.h"

EFI_STATUS CryptoPkcs7Query(const void* SignedData, UINTN SignedDataSize, const void* EntryData, UINTN EntryDataSize,
                            void** Buffer, UINTN* Size, UINT8 QueryCode, UINT32 QueryClass) {
  CryptoServiceProtocol* crypto = gImageSecurity.CryptoService;
  // Buffer and Size are not written on this path; the caller's initial values stand.
  if (crypto == nullptr) return EFI_NOT_READY;
  return crypto->Pkcs7Query(crypto, SignedData, SignedDataSize, EntryData, EntryDataSize, Buffer, Size, QueryCode,
                            QueryClass);
}

EFI_STATUS CryptoHashRegions(const EFI_GUID* HashAlgorithm, UINTN RegionCount, const void* const* RegionStarts,
                             const UINTN* RegionSizes, UINT8* Digest) {
  CryptoServiceProtocol* crypto = gImageSecurity.CryptoService;
  // ComputeImageDigest turns this error into FALSE, with DigestComputed left FALSE.
  if (crypto == nullptr) return EFI_NOT_READY;
  return crypto->HashRegions(crypto, HashAlgorithm, RegionCount, RegionStarts, RegionSizes, Digest);
}
