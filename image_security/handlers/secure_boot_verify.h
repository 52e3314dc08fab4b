// The steps of the Secure Boot verification handler (VerifyImageSignature), shared by the files
// that make it up: the handler's spine, the certificate-table walk, the digest loop and the
// set-up that registers it.
#pragma once
#include "uefi/device_path.h"

// Policy values of OriginPolicyTable.
inline constexpr UINT8 PolicyRunUnverified = 0;
inline constexpr UINT8 PolicyRefuseUnverified = 1;
inline constexpr UINT8 PolicyUnsupported2 = 2;
inline constexpr UINT8 PolicyVerifySecurityViolation = 3;  // a refusal is EFI_SECURITY_VIOLATION
inline constexpr UINT8 PolicyVerifyAccessDenied = 4;       // a refusal is EFI_ACCESS_DENIED; and any other value
inline constexpr UINT8 PolicyUnsupported5 = 5;

// One verification: the image's path and its text (null when it has none), and the status the
// checks have come to so far.
struct VerifyRequest {
  const EFI_DEVICE_PATH_PROTOCOL* File;
  const CHAR16* Name;
  EFI_STATUS Status;
};

// Records the current digest (ImageVerifyState) under the request's image with Action; false
// when its signature list could not be made and nothing was recorded.
bool RecordImageDigest(const VerifyRequest& Request, UINT32 Action);

enum SignatureVerdict {
  SignaturesRefuse,      // refused by a signature, or the certificate table does not fit the file
  SignaturesAllow,       // allowed without the digests (audit values other than 0 and 1)
  SignaturesThenDigest,  // the digest loop decides, starting from Request->Status
};

// The certificate table's walk: each PKCS#7 signature is checked against dbx and db, and, in
// audit mode, its certificate sets are recorded. An unsigned image goes to the digests.
SignatureVerdict CheckImageSignatures(VerifyRequest* Request);

// The digest loop over SHA-256, SHA-384 and SHA-512 against dbx and db; true when the image is
// allowed. A digest that cannot be computed refuses the image.
bool CheckImageDigests(VerifyRequest* Request);

// The first byte of the EFI_GLOBAL_VARIABLE Name, or WhenUnreadable when it cannot be read or
// is empty.
UINT8 ReadGlobalVariableByte(const CHAR16* Name, UINT8 WhenUnreadable);
