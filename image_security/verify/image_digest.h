// The Authenticode digest of the image in ImageVerifyState: the image file hashed in place,
// less its checksum, its certificate-table entry and the certificate table itself, with the
// sections in file order. The hashing is the crypto service's HashRegions.
#pragma once
#include "image_security/verify/pe_image_context.h"
#include "uefi/base_types.h"

// Most regions one digest hands to HashRegions; a digest needing this many fails.
inline constexpr UINTN kDigestRegionSlots = 28;

// Makes FileBuffer the image under verification: sets ImageBytes and ImageByteSize, runs the
// header check (GetPeImageInfo over *Context, which this zero-fills first) and finds the PE
// header the digest works from (PeHeaderOffset, PeHeader). The header check's failure, with
// Context->ErrorCode telling why; EFI_UNSUPPORTED when the file is shorter than a DOS header,
// its PE header does not fit in the file or lacks the PE signature (a terse image).
EFI_STATUS BeginImageVerification(const void* FileBuffer, UINTN FileSize, PeImageContext* Context);

// Fills Digest, DigestSize, DigestCertType and DigestAlgorithm with the digest of algorithm
// Index (DigestSha1 ... DigestSha512) of the image BeginImageVerification accepted, and sets
// DigestComputed. FALSE when the index is unknown (the digest fields other than Digest then
// stay as they were), when the digest's regions do not fit the file or exceed the region
// slots, when the section table cannot be copied, or when HashRegions fails; DigestAlgorithm
// is Index even then, with DigestComputed FALSE.
BOOLEAN ComputeImageDigest(UINT32 Index);

// The digest of the algorithm that the PKCS#7 SignedData names (Pkcs7Query code 6): the
// query's status on success. The query's failure, EFI_UNSUPPORTED for an algorithm index
// beyond SHA-512, EFI_SECURITY_VIOLATION when the digest cannot be computed.
EFI_STATUS DigestBySignature(const void* SignedData, UINTN SignedDataSize);
