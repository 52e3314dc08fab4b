// The driver's calls of CryptoServiceProtocol, located by the Secure Boot set-up
// (ImageSecurityState.CryptoService). Each passes the instance first; EFI_NOT_READY while no
// instance was located.
#pragma once
#include "uefi/protocols/crypto_service.h"

// Pkcs7Query of the located service, arguments as the service takes them.
EFI_STATUS CryptoPkcs7Query(const void* SignedData, UINTN SignedDataSize, const void* EntryData, UINTN EntryDataSize,
                            void** Buffer, UINTN* Size, UINT8 QueryCode, UINT32 QueryClass);

// HashRegions of the located service: the digest of RegionCount regions, taken in order as
// one byte stream, into the 64 bytes at Digest.
EFI_STATUS CryptoHashRegions(const EFI_GUID* HashAlgorithm, UINTN RegionCount, const void* const* RegionStarts,
                             const UINTN* RegionSizes, UINT8* Digest);
