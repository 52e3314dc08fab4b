// The files `dxesim verify` takes for db, dbx and dbt, recognised by their content, not their
// names:
// - a raw signature database: EFI_SIGNATURE_LISTs one after the other, each well formed and the
//   last ending where the file ends (an .esl file, or what efi-readvar -o writes);
// - an authenticated-variable file (.auth): an EFI_VARIABLE_AUTHENTICATION_2 header (an EFI_TIME
//   and a WIN_CERTIFICATE_UEFI_GUID of type EFI_CERT_TYPE_PKCS7_GUID), skipped without checking
//   its signature, then such lists;
// - one X.509 certificate in DER, or one or more in PEM: each becomes an EFI_CERT_X509_GUID list
//   of one entry, with an all-zero owner.
// Anything else is refused with what is wrong, so a mistyped path never becomes an empty db.
#pragma once
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace dxesim {

enum class SignatureFileKind { SignatureLists, Authenticated, DerCertificate, PemCertificates };

// "signature lists", "authenticated variable", "DER certificate", "PEM certificates".
std::string_view SignatureFileKindName(SignatureFileKind kind);

struct SignatureDatabaseFile {
  std::string name;  // as the user gave it
  SignatureFileKind kind = SignatureFileKind::SignatureLists;
  std::vector<UINT8> lists;  // the signature lists the file gives, as a database holds them

  // Reads and recognises the file at `path` (at most kMaxSignatureFileBytes). Throws
  // InputFileError (input_file.h) for a file that cannot be read or is none of the kinds.
  static SignatureDatabaseFile Read(const std::filesystem::path& path);
  // Recognises `bytes`, named `name` in messages. Throws InputFileError.
  static SignatureDatabaseFile FromBytes(std::string name, std::span<const UINT8> bytes);
};

// Larger than any variable store holds: a file above it is refused unread.
inline constexpr size_t kMaxSignatureFileBytes = 16 * 1024 * 1024;

// Why `bytes` is not a sequence of well-formed signature lists that ends with its last byte;
// empty when it is one (no bytes at all is none).
std::string SignatureListProblem(std::span<const UINT8> bytes);

// An EFI_CERT_X509_GUID list of one entry holding `der`, with an all-zero owner.
std::vector<UINT8> CertificateList(std::span<const UINT8> der);

}  // namespace dxesim
