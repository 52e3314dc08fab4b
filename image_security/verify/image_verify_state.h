// The image under verification, shared by the header check, the measurement and the Secure
// Boot verification, with the last digest computed of it and what the signature databases
// answered. One verification at a time: each sets it up afresh.
#pragma once
#include "uefi/base_types.h"

// Digest algorithm indexes: the order of the algorithm table (digest_algorithms.h).
inline constexpr UINT32 DigestSha1 = 0;
inline constexpr UINT32 DigestSha256 = 1;
inline constexpr UINT32 DigestSha384 = 2;
inline constexpr UINT32 DigestSha512 = 3;
inline constexpr UINT32 DigestNone = 4;  // no digest held

inline constexpr UINTN kImageDigestBytes = 64;

struct ImageVerifyState {
  // The image file in memory; ImageByteSize is also the bound of ReadImageBounded.
  const UINT8* ImageBytes;
  UINT64 ImageByteSize;
  // e_lfanew behind a DOS header, else 0; PeHeader = ImageBytes + PeHeaderOffset, the PE
  // signature.
  UINT32 PeHeaderOffset;
  const UINT8* PeHeader;

  // The last digest computed, zero-filled before each computation: DigestSize bytes in use,
  // DigestCertType the signature-list type that names its algorithm, DigestAlgorithm its index
  // (DigestNone at the start of a verification). DigestAlgorithm stays set when the
  // computation fails; DigestComputed says whether Digest holds that digest.
  UINT8 Digest[kImageDigestBytes];
  UINTN DigestSize;
  EFI_GUID DigestCertType;
  UINT32 DigestAlgorithm;
  BOOLEAN DigestComputed;

  // Seconds since 1970 of the signing time that the last dbt match gave.
  INT32 SigningTime;
  // Where in db's data the entry lies that last trusted a signature (offset of its
  // EFI_SIGNATURE_DATA, and its list's SignatureSize); cleared when an image is allowed.
  UINT32 AuthorizingEntryOffset;
  UINT32 AuthorizingEntrySize;
  // First byte of AuditMode, 0 when it cannot be read.
  UINT8 AuditModeValue;
};
