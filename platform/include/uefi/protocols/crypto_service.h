// CryptoServiceProtocol: the platform's PKCS#7 and hash service used by Secure Boot
// verification. Every entry takes the instance first; an error status means no, or failed.
#pragma once
#include "uefi/base_types.h"

inline constexpr EFI_GUID CryptoServiceProtocolGuid = {0x5F87BA17, 0x957D, 0x433D, {0x9E, 0x15, 0xC0, 0xE7, 0xC8, 0x79, 0x88, 0x99}};

// Hash algorithms named to HashRegions: the algorithm GUIDs of the UEFI hash protocols.
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA1_GUID = {0x2AE9D80F, 0x3FB2, 0x4095, {0xB7, 0xB1, 0xE9, 0x31, 0x57, 0xB9, 0x46, 0xB6}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA256_GUID = {0x51AA59DE, 0xFDF2, 0x4EA3, {0xBC, 0x63, 0x87, 0x5F, 0xB7, 0x84, 0x2E, 0xE9}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA384_GUID = {0xEFA96432, 0xDE33, 0x4DD2, {0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A}};
inline constexpr EFI_GUID EFI_HASH_ALGORITHM_SHA512_GUID = {0xCAA4381E, 0x750C, 0x4770, {0xB8, 0x70, 0x7A, 0x23, 0xB4, 0xE4, 0x21, 0x30}};

// Pkcs7Query codes, each with the class it is asked with. Buffer and Size per code:
//   DigestAlgorithm (class 1): *Buffer points to one byte that receives 0 SHA-1, 1 SHA-256,
//     2 SHA-384 or 3 SHA-512; *Size is 0.
//   DbEntry, DbxEntry, DbtEntry (class 3): EntryData is one signature-list entry less its owner
//     GUID; *Buffer points to the image digest and *Size holds its size. A DbtEntry match
//     leaves the signing time, in seconds since 1970-01-01 00:00:00, in *Size.
//   PassedCertificates, FailedCertificates (class 3): *Buffer null and *Size 0 on entry; on
//     success *Buffer is a new pool buffer holding a certificate set (below) and *Size its
//     size. The caller frees it with FreePool.
//   EndSignature (class 0): Buffer and Size null; sent when the caller is done with one
//     signature.
constexpr UINT8 Pkcs7QueryEndSignature = 0;
constexpr UINT8 Pkcs7QueryDbEntry = 1;
constexpr UINT8 Pkcs7QueryDigestAlgorithm = 6;
constexpr UINT8 Pkcs7QueryDbxEntry = 12;
constexpr UINT8 Pkcs7QueryDbtEntry = 16;
constexpr UINT8 Pkcs7QueryPassedCertificates = 17;
constexpr UINT8 Pkcs7QueryFailedCertificates = 18;

constexpr UINT32 Pkcs7QueryClassEndSignature = 0;
constexpr UINT32 Pkcs7QueryClassDigestAlgorithm = 1;
constexpr UINT32 Pkcs7QueryClassEntry = 3;

// A certificate set is a UINT8 count followed by count records packed without alignment; the
// certificates stay the service's. Read the records through the unaligned helpers.
#pragma pack(push, 1)
struct CertificateSetRecord {
  UINT32 Length;   // bytes of the DER-encoded X.509 certificate
  UINT64 Address;  // where the certificate lies
};
#pragma pack(pop)
static_assert(sizeof(CertificateSetRecord) == 12);

// Size of the digest buffer HashRegions writes into.
constexpr UINTN CryptoDigestBufferSize = 64;

struct CryptoServiceProtocol;

using CRYPTO_SERVICE_PKCS7_QUERY = EFI_STATUS(EFIAPI*)(CryptoServiceProtocol* This, const void* SignedData,
                                                       UINTN SignedDataSize, const void* EntryData,
                                                       UINTN EntryDataSize, void** Buffer, UINTN* Size,
                                                       UINT8 QueryCode, UINT32 QueryClass);
// Digest of the regions taken in array order as one byte stream, into a 64-byte buffer.
using CRYPTO_SERVICE_HASH_REGIONS = EFI_STATUS(EFIAPI*)(CryptoServiceProtocol* This, const EFI_GUID* HashAlgorithm,
                                                        UINTN RegionCount, const void* const* RegionStarts,
                                                        const UINTN* RegionSizes, UINT8* Digest);

// The first slot is never called; its type, and the width of RegionCount, are ours.
struct CryptoServiceProtocol {
  void* Reserved;
  CRYPTO_SERVICE_PKCS7_QUERY Pkcs7Query;
  CRYPTO_SERVICE_HASH_REGIONS HashRegions;
};
EFI_ASSERT_OFFSET(CryptoServiceProtocol, Pkcs7Query, 8);
EFI_ASSERT_OFFSET(CryptoServiceProtocol, HashRegions, 16);
static_assert(sizeof(CryptoServiceProtocol) == 24);
