/*
 * Keeps one database as a single run of bytes and finds its way back from an entry to the input
 * that supplied it. Append adds bytes and records where each input ends; Entries walks the lists
 * and looks up the source by those ends. EntryAt and Find walk afresh on each call. The entries
 * hold views into bytes_, so a later Append can leave them dangling. DescribeEntry puts an entry
 * into words for reports.
 */
#include "sim/runtime/hex_text.h"
#include "tools/dxesim/verify_database.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/unaligned.h"
#include "sim/crypto/x509_certificate.h"
#include "sim/machine/uefi_struct_equality.h"
#include "sim/services/guid_names.h"
#include "uefi/signature_list.h"

namespace dxesim {
namespace {

// List types with the words an entry of them is described by.
struct EntryKind {
  const EFI_GUID* type;
  std::string_view words;  // before the entry's data in hex; empty for a certificate
};
constexpr EntryKind kEntryKinds[] = {
    {&EFI_CERT_X509_GUID, ""},
    {&EFI_CERT_SHA1_GUID, "SHA-1 digest"},
    {&EFI_CERT_SHA256_GUID, "SHA-256 digest"},
    {&EFI_CERT_SHA384_GUID, "SHA-384 digest"},
    {&EFI_CERT_SHA512_GUID, "SHA-512 digest"},
    {&EFI_CERT_X509_SHA256_GUID, "certificate hash SHA-256"},
    {&EFI_CERT_X509_SHA384_GUID, "certificate hash SHA-384"},
    {&EFI_CERT_X509_SHA512_GUID, "certificate hash SHA-512"},
};
static_assert(std::size(kEntryKinds) == 8);

// Certificate hashes carry a revocation time after the hash.
size_t CertificateHashBytes(const EFI_GUID& type) {
  // The length lets DescribeEntry leave the time out: a SHA-256 entry has 32 hash bytes and 16
  // time bytes, and only the first 32 are shown. Zero means that the type has no such time.
  if (GuidEquals(type, EFI_CERT_X509_SHA256_GUID)) return 32;
  if (GuidEquals(type, EFI_CERT_X509_SHA384_GUID)) return 48;
  if (GuidEquals(type, EFI_CERT_X509_SHA512_GUID)) return 64;
  return 0;
}

}  // namespace

void VerifyDatabase::Append(std::string source, std::span<const UINT8> lists) {
  // Set even when `lists` is empty, so an empty variable stays distinct from one that does not
  // exist.
  present_ = true;
  bytes_.insert(bytes_.end(), lists.begin(), lists.end());
  // The end is taken after the insertion. Inputs of 100 and 60 bytes get the ends 100 and 160.
  sources_.push_back({std::move(source), bytes_.size()});
}

std::vector<DatabaseEntry> VerifyDatabase::Entries() const {
  std::vector<DatabaseEntry> entries;
  size_t offset = 0;
  while (bytes_.size() - offset >= sizeof(EFI_SIGNATURE_LIST)) {
    const UINT8* list = bytes_.data() + offset;
    const UINT64 listSize = ReadUnaligned32(list + offsetof(EFI_SIGNATURE_LIST, SignatureListSize));
    const UINT64 headerSize = ReadUnaligned32(list + offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize));
    const UINT64 entrySize = ReadUnaligned32(list + offsetof(EFI_SIGNATURE_LIST, SignatureSize));
    // These checks keep the subtractions below from wrapping and make each step at least one list
    // header long, so the walk ends.
    if (listSize < sizeof(EFI_SIGNATURE_LIST) + headerSize || listSize > bytes_.size() - offset ||
        entrySize < sizeof(EFI_GUID))
      break;  // malformed: the driver's walk ends here too
    EFI_GUID type;
    std::memcpy(&type, list, sizeof type);
    // Finds the first source that ends beyond the list's start. With ends 100 and 160, offset 99
    // belongs to the first input and offset 100 to the second; an input of no bytes is never
    // chosen.
    const auto source = std::upper_bound(sources_.begin(), sources_.end(), offset,
                                         [](size_t at, const Source& s) { return at < s.end; });
    // A 124-byte list with a 28-byte header and 48-byte entries yields entries at 28 and 76, then
    // stops with nothing left. A remainder shorter than an entry is ignored.
    for (UINT64 at = sizeof(EFI_SIGNATURE_LIST) + headerSize; entrySize != 0 && listSize - at >= entrySize;
         at += entrySize) {
      DatabaseEntry entry;
      entry.number = entries.size() + 1;
      entry.offset = offset + at;
      entry.type = type;
      entry.data = std::span(bytes_).subspan(entry.offset + sizeof(EFI_GUID), entrySize - sizeof(EFI_GUID));
      entry.source = source != sources_.end() ? source->name : "";
      entries.push_back(std::move(entry));
    }
    offset += listSize;
  }
  return entries;
}

std::optional<DatabaseEntry> VerifyDatabase::EntryAt(size_t offset) const {
  // Only the exact start of an entry matches; an offset inside one gives nothing.
  for (DatabaseEntry& entry : Entries())
    if (entry.offset == offset) return std::move(entry);
  return std::nullopt;
}

std::optional<DatabaseEntry> VerifyDatabase::Find(std::span<const UINT8> data, std::optional<EFI_GUID> type) const {
  // With duplicates the one with the lowest number is returned. The owner GUID plays no part in
  // the comparison.
  for (DatabaseEntry& entry : Entries())
    if ((!type || GuidEquals(entry.type, *type)) && std::ranges::equal(entry.data, data)) return std::move(entry);
  return std::nullopt;
}

std::string DescribeEntry(const EFI_GUID& type, std::span<const UINT8> data) {
  const auto* kind = std::find_if(std::begin(kEntryKinds), std::end(kEntryKinds),
                                  [&](const EntryKind& k) { return GuidEquals(*k.type, type); });
  if (kind == std::end(kEntryKinds))
    return "entry of type " + sim::GuidToString(type) + " (" + std::to_string(data.size()) + " bytes)";
  if (kind->words.empty()) {
    // A certificate that does not parse is described by its size instead, so one bad entry does
    // not stop the report.
    try {
      return "certificate " + sim::crypto::X509Certificate::Parse(data).Subject();
    } catch (const std::exception&) {
      return "certificate that cannot be read (" + std::to_string(data.size()) + " bytes)";
    }
  }
  // Data shorter than the hash falls through and is shown whole, since first() needs that many
  // bytes.
  if (const size_t hash = CertificateHashBytes(type); hash != 0 && data.size() >= hash)
    return std::string(kind->words) + " " + sim::HexBytes(data.first(hash));
  return std::string(kind->words) + " " + sim::HexBytes(data);
}

}  // namespace dxesim
