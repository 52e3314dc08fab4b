/*
 * Turns the bytes of a file into EFI_SIGNATURE_LISTs, whatever form the file has. Read loads the
 * file and passes its bytes to FromBytes, which tries plain lists, an authenticated header, a
 * whole DER certificate and PEM text in that order; the first form that fits decides.
 * SignatureListProblem is both the test for lists and the source of the error text, an empty
 * string meaning that the bytes fit. Certificates go through CertificateList, so callers get the
 * same list format for each kind.
 */
#include "tools/dxesim/signature_database_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <optional>

#include "platform/unaligned.h"
#include "sim/crypto/openssl_handles.h"
#include "sim/machine/uefi_struct_equality.h"
#include "tools/dxesim/input_file.h"
#include "uefi/pe_coff.h"
#include "uefi/signature_list.h"

namespace dxesim {
namespace {

using sim::crypto::BioPtr;
using sim::crypto::X509Ptr;

constexpr size_t kListHeader = sizeof(EFI_SIGNATURE_LIST);
constexpr size_t kEntryOwner = sizeof(EFI_GUID);
constexpr size_t kTimeBytes = 16;                                   // EFI_TIME
constexpr size_t kGuidCertificateHeader = sizeof(WIN_CERTIFICATE) + sizeof(EFI_GUID);  // 24
constexpr UINT16 kWinCertRevision = 0x0200;
constexpr UINT16 kWinCertTypeEfiGuid = 0x0EF1;
constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";

std::string Text(std::span<const UINT8> bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The .auth payload offset, when `bytes` starts with an EFI_VARIABLE_AUTHENTICATION_2 header.
std::optional<size_t> AuthenticationHeaderEnd(std::span<const UINT8> bytes) {
  // The header needs 16 + 24 = 40 bytes. This check keeps the fixed reads below in range and the
  // later subtraction of kTimeBytes from wrapping.
  if (bytes.size() < kTimeBytes + kGuidCertificateHeader) return std::nullopt;
  const UINT8* certificate = bytes.data() + kTimeBytes;
  const UINT32 length = ReadUnaligned32(certificate);
  if (ReadUnaligned16(certificate + 4) != kWinCertRevision || ReadUnaligned16(certificate + 6) != kWinCertTypeEfiGuid)
    return std::nullopt;
  EFI_GUID type;
  std::memcpy(&type, certificate + sizeof(WIN_CERTIFICATE), sizeof type);
  if (!GuidEquals(type, EFI_CERT_TYPE_PKCS7_GUID)) return std::nullopt;
  // The length counts from the start of the WIN_CERTIFICATE, not of the file, so the 16 time bytes
  // are taken off the limit. A length of 1000 puts the payload at offset 1016.
  if (length < kGuidCertificateHeader || length > bytes.size() - kTimeBytes) return std::nullopt;
  return kTimeBytes + length;
}

// The one DER certificate that is the whole of `bytes`.
std::optional<std::vector<UINT8>> WholeDerCertificate(std::span<const UINT8> bytes) {
  const unsigned char* at = bytes.data();
  // d2i_X509 moves `at` past what it parsed. Comparing it with the end of the input refuses a
  // certificate followed by other bytes.
  X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(bytes.size())));
  // Failing to parse is an ordinary answer here, so its errors must not stay in OpenSSL's queue
  // for later calls.
  ERR_clear_error();
  if (!certificate || at != bytes.data() + bytes.size()) return std::nullopt;
  return std::vector<UINT8>(bytes.begin(), bytes.end());
}

// Every PEM certificate of `bytes` in DER, in order; throws when one of them does not parse.
std::vector<std::vector<UINT8>> PemCertificates(const std::string& name, std::span<const UINT8> bytes) {
  // The BIO reads `bytes` in place, without a copy. The cast to int fits because FromBytes has
  // already refused anything above kMaxSignatureFileBytes (16 MiB).
  BioPtr in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!in) throw std::bad_alloc();
  std::vector<std::vector<UINT8>> certificates;
  for (;;) {
    X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    // With a null pointer i2d_X509 allocates the output itself, so the buffer is copied into the
    // vector and then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    if (size <= 0) throw std::bad_alloc();
    certificates.emplace_back(der, der + size);
    OPENSSL_free(der);
  }
  // The last error has to be taken before the queue is cleared: a null certificate alone does not
  // tell the end of the text from a damaged block.
  const unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  // The loop ends at the end of the text (no start line left) or at a block that is not a certificate.
  if (ERR_GET_REASON(error) != PEM_R_NO_START_LINE)
    throw InputFileError(name + ": a PEM certificate in it cannot be read");
  return certificates;
}

}  // namespace

std::string_view SignatureFileKindName(SignatureFileKind kind) {
  switch (kind) {
    case SignatureFileKind::SignatureLists:
      return "signature lists";
    case SignatureFileKind::Authenticated:
      return "authenticated variable";
    case SignatureFileKind::DerCertificate:
      return "DER certificate";
    case SignatureFileKind::PemCertificates:
      return "PEM certificates";
  }
  return "unknown";
}

std::string SignatureListProblem(std::span<const UINT8> bytes) {
  // Walks list by list; `index` counts from 1 for the messages. No bytes at all skip the loop and
  // count as well formed, so callers that need content must check for it themselves.
  for (size_t offset = 0, index = 1; offset < bytes.size(); ++index) {
    const std::string list = "list " + std::to_string(index) + " (at byte " + std::to_string(offset) + ")";
    const size_t left = bytes.size() - offset;
    if (left < kListHeader) return list + " is shorter than a list header";
    const UINT8* header = bytes.data() + offset;
    // The sizes are widened to 64 bits so that adding the header sizes below cannot wrap around.
    const UINT64 listSize = ReadUnaligned32(header + offsetof(EFI_SIGNATURE_LIST, SignatureListSize));
    const UINT64 headerSize = ReadUnaligned32(header + offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize));
    const UINT64 entrySize = ReadUnaligned32(header + offsetof(EFI_SIGNATURE_LIST, SignatureSize));
    // This check must come before the remainder test, whose subtraction would otherwise wrap. It
    // also makes each accepted list at least one header long, so the walk moves forward.
    if (listSize < kListHeader + headerSize) return list + " is smaller than its own header";
    if (listSize > left) return list + " runs past the end of the file";
    // An entry size of zero is refused here too, which keeps the remainder below from dividing by
    // zero.
    if (entrySize <= kEntryOwner) return list + " has entries too small for an owner and data";
    // With a 28-byte header, no extra header and 48-byte entries, a list of 124 bytes leaves 96,
    // which is two entries. A list with no entries leaves 0 and passes.
    if ((listSize - kListHeader - headerSize) % entrySize != 0)
      return list + " does not hold a whole number of entries";
    offset += listSize;
  }
  return {};
}

std::vector<UINT8> CertificateList(std::span<const UINT8> der) {
  const size_t entry = kEntryOwner + der.size();
  // The zero fill already supplies the all-zero owner and a SignatureHeaderSize of 0, so neither
  // is written below. A certificate of 800 bytes gives an entry of 816 and a list of 844.
  std::vector<UINT8> list(kListHeader + entry, 0);
  std::memcpy(list.data(), &EFI_CERT_X509_GUID, sizeof(EFI_GUID));
  WriteUnaligned32(list.data() + offsetof(EFI_SIGNATURE_LIST, SignatureListSize), static_cast<UINT32>(list.size()));
  WriteUnaligned32(list.data() + offsetof(EFI_SIGNATURE_LIST, SignatureSize), static_cast<UINT32>(entry));
  std::memcpy(list.data() + kListHeader + kEntryOwner, der.data(), der.size());
  return list;
}

SignatureDatabaseFile SignatureDatabaseFile::FromBytes(std::string name, std::span<const UINT8> bytes) {
  SignatureDatabaseFile file;
  file.name = std::move(name);
  // Must come before the list test, which finds nothing wrong with zero bytes and would accept the
  // file as an empty database.
  if (bytes.empty()) throw InputFileError(file.name + ": the file is empty");
  if (bytes.size() > kMaxSignatureFileBytes)
    throw InputFileError(file.name + ": larger than the " + std::to_string(kMaxSignatureFileBytes) +
                             " bytes a signature database may have");

  if (SignatureListProblem(bytes).empty()) {
    file.kind = SignatureFileKind::SignatureLists;
    file.lists.assign(bytes.begin(), bytes.end());
    return file;
  }
  if (const auto payload = AuthenticationHeaderEnd(bytes)) {
    const std::span<const UINT8> lists = bytes.subspan(*payload);
    // Once the header has matched, the form is settled: bad lists behind it throw instead of
    // letting the later forms be tried. A payload of no bytes passes and leaves `lists` empty.
    if (const std::string problem = SignatureListProblem(lists); !problem.empty())
      throw InputFileError(file.name + ": an authenticated variable whose data is not signature lists: " +
                               problem);
    file.kind = SignatureFileKind::Authenticated;
    file.lists.assign(lists.begin(), lists.end());
    return file;
  }
  if (const auto der = WholeDerCertificate(bytes)) {
    file.kind = SignatureFileKind::DerCertificate;
    file.lists = CertificateList(*der);
    return file;
  }
  // The marker may stand anywhere, so text ahead of the first certificate does no harm.
  if (Text(bytes).find(kPemBegin) != std::string::npos) {
    file.kind = SignatureFileKind::PemCertificates;
    for (const auto& der : PemCertificates(file.name, bytes)) {
      const std::vector<UINT8> list = CertificateList(der);
      file.lists.insert(file.lists.end(), list.begin(), list.end());
    }
    // PemCertificates can return nothing without throwing, when the marker is in the text but PEM
    // reading does not accept it as a start line.
    if (file.lists.empty()) throw InputFileError(file.name + ": no PEM certificate in it can be read");
    return file;
  }
  throw InputFileError(file.name + ": neither signature lists (" + SignatureListProblem(bytes) +
                           "), an authenticated variable, nor an X.509 certificate in DER or PEM");
}

SignatureDatabaseFile SignatureDatabaseFile::Read(const std::filesystem::path& path) {
  return FromBytes(path.string(), ReadInputFile(path, kMaxSignatureFileBytes));
}

}  // namespace dxesim
