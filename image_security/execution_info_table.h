// The Image Execution Information Table: the configuration table, under
// EFI_IMAGE_SECURITY_DATABASE_GUID, in which the firmware records for the operating system what
// Secure Boot found for each image it refused or audited. One block of runtime pool, replaced
// by a larger copy at each new record; records are never removed.
#pragma once
#include "uefi/device_path.h"
#include "uefi/signature_list.h"

// Appends a record of Action for the image named Name (its device-path text; null for none)
// at Path, carrying the signature list Signature of SignatureSize bytes (none when null or of
// size 0). Nothing is recorded without a path, for a record that repeats an earlier record's
// name and first signature entry, or when memory runs out; the published table then stays as
// it was.
void AppendExecutionRecord(UINT32 Action, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path,
                           const EFI_SIGNATURE_LIST* Signature, UINTN SignatureSize);

// A signature list of one entry holding Size bytes of Data, of type SignatureType, with a zero
// owner: a new pool buffer of Size + 44 bytes in *List, its size in *ListSize; the caller frees
// it. EFI_OUT_OF_RESOURCES (*List null) when memory runs out, EFI_INVALID_PARAMETER when the
// list's size would not fit its 32-bit fields.
EFI_STATUS MakeSignatureList(const void* Data, UINTN Size, const EFI_GUID& SignatureType, EFI_SIGNATURE_LIST** List,
                             UINTN* ListSize);

// Records each certificate of a certificate set (Pkcs7Query codes 17 and 18: a UINT8 count,
// then packed 12-byte records of a UINT32 length and a UINT64 address of a DER certificate) as
// one EFI_CERT_X509_GUID record of Action. Only records lying wholly within the set's SetSize
// bytes are read; a certificate whose list cannot be made is passed over.
void RecordCertificateSet(const void* Set, UINTN SetSize, UINT32 Action, const CHAR16* Name,
                          const EFI_DEVICE_PATH_PROTOCOL* Path);
