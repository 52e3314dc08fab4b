// The certificate-table walk of the Secure Boot verification. The table is data directory 4:
// WIN_CERTIFICATE entries at 8-byte boundaries, each read only when its header, and then its
// whole length, lie within the table; offsets and ends are 64-bit, so that no entry length can
// wrap the walk back into the image.
#include "image_security/execution_info_table.h"
#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/image_security_state.h"
#include "image_security/verify/crypto_calls.h"
#include "image_security/verify/image_digest.h"
#include "image_security/verify/signature_database.h"
#include "platform/unaligned.h"
#include "support/primitives/memory.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"
#include "uefi/pe_coff.h"
#include "uefi/status.h"

namespace {

constexpr UINT32 kSignatureForbiddenRecord = EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND;
constexpr UINT32 kFailedCertificatesRecord = EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED;
constexpr UINT32 kPassedCertificatesRecord = EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED | EFI_IMAGE_EXECUTION_INITIALIZED;

struct CertificateTable {
  UINT64 Start;  // file offset
  UINT64 End;
};

// Data directory 4, when the image has one of non-zero size.
bool FindCertificateTable(const ImageVerifyState& State, CertificateTable* Table) {
  const UINT8* pe = State.PeHeader;
  const bool pe32 = ReadUnaligned16(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.Magic)) ==
                    EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  const UINT32 directories =
      pe32 ? ReadUnaligned32(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS32, OptionalHeader.NumberOfRvaAndSizes))
           : ReadUnaligned32(pe + __builtin_offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader.NumberOfRvaAndSizes));
  if (directories <= EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) return false;
  const UINT8* entry =
      pe + (pe32 ? __builtin_offsetof(EFI_IMAGE_NT_HEADERS32,
                                      OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY])
                 : __builtin_offsetof(EFI_IMAGE_NT_HEADERS64,
                                      OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_SECURITY]));
  const UINT64 address = ReadUnaligned32(entry);
  const UINT64 size = ReadUnaligned32(entry + sizeof(UINT32));
  if (size == 0) return false;
  *Table = {address, address + size};
  return true;
}

enum CertificateKind {
  CertificateEndsWalk,  // a length too small for its type
  CertificateSkipped,   // not a PKCS#7 signature
  CertificateSigned,    // *Data and *Size are its PKCS#7 SignedData
};

// What the entry of Length bytes at Certificate holds; Length is within the table.
CertificateKind SignedDataOf(const UINT8* Certificate, UINT32 Length, const UINT8** Data, UINTN* Size) {
  const UINT16 type = ReadUnaligned16(Certificate + __builtin_offsetof(WIN_CERTIFICATE, wCertificateType));
  if (type == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
    if (Length <= sizeof(WIN_CERTIFICATE)) return CertificateEndsWalk;
    *Data = Certificate + sizeof(WIN_CERTIFICATE);
    *Size = Length - sizeof(WIN_CERTIFICATE);
    return CertificateSigned;
  }
  if (type == WIN_CERT_TYPE_EFI_GUID) {
    constexpr UINT32 header = __builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData);
    if (Length <= header) return CertificateEndsWalk;
    EFI_GUID certType;
    MemCopy(&certType, Certificate + __builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType), sizeof certType);
    if (!GuidEquals(certType, EFI_CERT_TYPE_PKCS7_GUID)) return CertificateSkipped;
    *Data = Certificate + header;
    *Size = Length - header;
    return CertificateSigned;
  }
  return Length < sizeof(WIN_CERTIFICATE) ? CertificateEndsWalk : CertificateSkipped;
}

// Audit mode: one certificate set of the signature (Pkcs7Query code 17 or 18), recorded
// certificate by certificate.
void RecordCertificates(const VerifyRequest& Request, const UINT8* Data, UINTN Size, UINT8 QueryCode, UINT32 Action) {
  void* set = nullptr;
  UINTN setSize = 0;
  if (EFI_ERROR(CryptoPkcs7Query(Data, Size, nullptr, 0, &set, &setSize, QueryCode, Pkcs7QueryClassEntry))) return;
  if (set == nullptr) return;
  RecordCertificateSet(set, setSize, Action, Request.Name, Request.File);
  (void)gBS->FreePool(set);
}

// One signature against dbx, then db. True when dbx forbids it outside audit mode: the walk
// then ends at once.
bool JudgeSignature(VerifyRequest* Request, const UINT8* Data, UINTN Size, bool* Forbidden) {
  const UINT8 auditMode = gImageSecurity.VerifyState.AuditModeValue;
  if (IsSignatureListed(Data, Size, kDbx, Pkcs7QueryDbxEntry)) {
    *Forbidden = true;
    Request->Status = EFI_ACCESS_DENIED;
    if (auditMode == 0) return true;
  } else if (EFI_ERROR(Request->Status) && IsSignatureListed(Data, Size, kDb, Pkcs7QueryDbEntry)) {
    Request->Status = EFI_SUCCESS;
  }
  if (auditMode == 1) {
    RecordCertificates(*Request, Data, Size, Pkcs7QueryFailedCertificates, kFailedCertificatesRecord);
    RecordCertificates(*Request, Data, Size, Pkcs7QueryPassedCertificates,
                       Request->Status == EFI_SUCCESS ? kPassedCertificatesRecord : kFailedCertificatesRecord);
  }
  (void)CryptoPkcs7Query(Data, Size, nullptr, 0, nullptr, nullptr, Pkcs7QueryEndSignature,
                         Pkcs7QueryClassEndSignature);  // a release: nothing to act on
  return false;
}

UINT64 AlignUp8(UINT64 Value) { return (Value + 7) & ~UINT64{7}; }

}  // namespace

SignatureVerdict CheckImageSignatures(VerifyRequest* Request) {
  const ImageVerifyState& state = gImageSecurity.VerifyState;
  CertificateTable table;
  if (!FindCertificateTable(state, &table)) return SignaturesThenDigest;  // unsigned
  if (table.End > state.ImageByteSize) return SignaturesRefuse;

  UINT64 offset = table.Start;
  bool forbidden = false;
  bool forbiddenAtOnce = false;
  while (offset < table.End) {
    const UINT64 left = table.End - offset;
    const UINT8* certificate = state.ImageBytes + offset;
    if (left <= sizeof(WIN_CERTIFICATE)) break;  // no room for an entry with data
    const UINT32 length = ReadUnaligned32(certificate + __builtin_offsetof(WIN_CERTIFICATE, dwLength));
    if (left < length) break;  // an entry longer than the table
    const UINT8* data = nullptr;
    UINTN size = 0;
    const CertificateKind kind = SignedDataOf(certificate, length, &data, &size);
    if (kind == CertificateEndsWalk) break;
    // A signature whose digest cannot be had is passed over, as are entries of other kinds.
    if (kind == CertificateSigned && !EFI_ERROR(DigestBySignature(data, size))) {
      forbiddenAtOnce = JudgeSignature(Request, data, size, &forbidden);
      if (forbiddenAtOnce) break;
    }
    offset += AlignUp8(length);
  }

  if (forbiddenAtOnce) {
    (void)RecordImageDigest(*Request, kSignatureForbiddenRecord);
    return SignaturesRefuse;
  }
  if (forbidden) {  // audit mode is not 0
    if (state.AuditModeValue == 1) return SignaturesThenDigest;
    if (Request->Status == EFI_SUCCESS) return SignaturesAllow;
    (void)RecordImageDigest(*Request, kSignatureForbiddenRecord);
    return SignaturesRefuse;
  }
  // A walk that did not end exactly at the table's end leaves bytes no signature covers.
  if (offset != table.End) Request->Status = EFI_ACCESS_DENIED;
  return SignaturesThenDigest;
}
