// What the Secure Boot tests feed the driver and read back: certificate tables appended to the
// small images of pe_image_builder.h, signature lists for db, dbx and dbt, and the records of
// the Image Execution Information Table.
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/image_security/crypto_service_double.h"
#include "tests/image_security/pe_image_builder.h"
#include "uefi/image_execution_info.h"
#include "uefi/pe_coff.h"
#include "uefi/signature_list.h"
#include "uefi/time.h"

namespace image_security_test {

inline void AppendGuid(Bytes& Out, const EFI_GUID& Guid) {
  const auto* p = reinterpret_cast<const UINT8*>(&Guid);
  Out.insert(Out.end(), p, p + sizeof Guid);
}
inline void AppendU32(Bytes& Out, UINT32 Value) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<UINT8>(Value >> (8 * i)));
}
inline void AppendU16(Bytes& Out, UINT16 Value) {
  Out.push_back(static_cast<UINT8>(Value));
  Out.push_back(static_cast<UINT8>(Value >> 8));
}

// One WIN_CERTIFICATE of the certificate table.
struct CertificateSpec {
  std::string data;  // the signed data (or whatever the entry carries)
  UINT16 type = WIN_CERT_TYPE_PKCS_SIGNED_DATA;
  EFI_GUID certType = EFI_CERT_TYPE_PKCS7_GUID;  // for WIN_CERT_TYPE_EFI_GUID
  std::optional<UINT32> length;                  // dwLength, when not the entry's true length
};

// The entries one after the other, each but the last padded to 8 bytes; the last too when
// PadLast.
inline Bytes CertificateTable(const std::vector<CertificateSpec>& Entries, bool PadLast = true) {
  Bytes table;
  for (size_t i = 0; i < Entries.size(); ++i) {
    const CertificateSpec& entry = Entries[i];
    const size_t header = entry.type == WIN_CERT_TYPE_EFI_GUID ? 24 : 8;
    AppendU32(table, entry.length.value_or(static_cast<UINT32>(header + entry.data.size())));
    AppendU16(table, WIN_CERT_REVISION_2_0);
    AppendU16(table, entry.type);
    if (entry.type == WIN_CERT_TYPE_EFI_GUID) AppendGuid(table, entry.certType);
    table.insert(table.end(), entry.data.begin(), entry.data.end());
    if (i + 1 < Entries.size() || PadLast) table.resize((table.size() + 7) & ~size_t{7}, 0);
  }
  return table;
}

// Bytes after the sections that no section holds.
inline void AppendTrailingData(PeImage& Image, size_t Size) { Image.bytes.insert(Image.bytes.end(), Size, 0x7D); }

// The table at the end of the file, named by data directory 4.
inline void AttachCertificateTable(PeImage& Image, const Bytes& Table) {
  Image.Put<UINT32>(Image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY), static_cast<UINT32>(Image.bytes.size()));
  Image.Put<UINT32>(Image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) + 4, static_cast<UINT32>(Table.size()));
  Image.bytes.insert(Image.bytes.end(), Table.begin(), Table.end());
}

// A PE32+ image (the default of PeImageSpec) with these signatures.
inline PeImage SignedImage(const std::vector<CertificateSpec>& Entries, PeImageSpec Spec = {}) {
  PeImage image = BuildPeImage(Spec);
  AttachCertificateTable(image, CertificateTable(Entries));
  return image;
}

constexpr EFI_GUID kTestOwner = {0x0DDBA11, 0x5EC0, 0x4B00, {0x80, 0, 0, 0, 0, 0, 0, 0x0E}};

// A signature list of entries of one size (SignatureSize = 16 + the first entry's size).
inline Bytes SignatureList(const EFI_GUID& Type, const std::vector<Bytes>& Entries, UINT32 HeaderSize = 0) {
  const UINT32 entrySize = 16 + static_cast<UINT32>(Entries.empty() ? 0 : Entries[0].size());
  Bytes list;
  AppendGuid(list, Type);
  AppendU32(list, 28 + HeaderSize + entrySize * static_cast<UINT32>(Entries.size()));
  AppendU32(list, HeaderSize);
  AppendU32(list, entrySize);
  list.resize(list.size() + HeaderSize, 0xEE);
  for (const Bytes& entry : Entries) {
    AppendGuid(list, kTestOwner);
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes out;
  for (const Bytes& part : Parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A certificate-hash entry: the to-be-signed hash, then the revocation time.
inline Bytes CertificateHashEntry(const Bytes& Hash, const EFI_TIME& Revocation) {
  Bytes entry = Hash;
  const auto* p = reinterpret_cast<const UINT8*>(&Revocation);
  entry.insert(entry.end(), p, p + sizeof Revocation);
  return entry;
}

inline EFI_TIME Time(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0, UINT8 Second = 0) {
  EFI_TIME time{};
  time.Year = Year;
  time.Month = Month;
  time.Day = Day;
  time.Hour = Hour;
  time.Minute = Minute;
  time.Second = Second;
  return time;
}

// One record of the Image Execution Information Table, split at the sizes its fields state.
struct ExecutionRecord {
  UINT32 action = 0;
  std::u16string name;
  Bytes path;
  Bytes signature;  // the whole signature list, or empty
};

inline std::vector<ExecutionRecord> ExecutionRecords(const void* Table) {
  std::vector<ExecutionRecord> records;
  if (Table == nullptr) return records;
  const auto* bytes = static_cast<const UINT8*>(Table);
  UINT64 count = 0;
  std::memcpy(&count, bytes, 8);
  size_t at = 8;
  for (UINT64 i = 0; i < count; ++i) {
    ExecutionRecord record;
    UINT32 infoSize = 0;
    std::memcpy(&record.action, bytes + at, 4);
    std::memcpy(&infoSize, bytes + at + 4, 4);
    size_t p = at + 8;
    for (char16_t c; std::memcpy(&c, bytes + p, 2), p += 2, c != 0;) record.name.push_back(c);
    const size_t pathStart = p;
    for (;;) {
      const UINT8 type = bytes[p];
      const UINT16 length = static_cast<UINT16>(bytes[p + 2] | bytes[p + 3] << 8);
      p += length;
      if (type == 0x7F) break;
    }
    record.path.assign(bytes + pathStart, bytes + p);
    record.signature.assign(bytes + p, bytes + at + infoSize);
    records.push_back(record);
    at += infoSize;
  }
  return records;
}

// The Authenticode digest of an image whose sections lie in file order behind its headers, as
// the file less its checksum, its certificate-table entry and the table at its end.
inline Bytes AuthenticodeDigestOf(const PeImage& Image, const EVP_MD* Md) {
  const size_t checksum = Image.pe + 88;
  const size_t entry = Image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY);
  const size_t table = Image.Get<UINT32>(entry) != 0 ? Image.Get<UINT32>(entry) : Image.bytes.size();
  Bytes hashed(Image.bytes.begin(), Image.bytes.begin() + checksum);
  hashed.insert(hashed.end(), Image.bytes.begin() + checksum + 4, Image.bytes.begin() + entry);
  hashed.insert(hashed.end(), Image.bytes.begin() + entry + 8, Image.bytes.begin() + table);
  return OpenSslDigest(Md, hashed);
}

// The data of a one-entry list's entry, after its owner.
inline Bytes ListEntryData(const Bytes& List) {
  return List.size() < 44 ? Bytes{} : Bytes(List.begin() + 44, List.end());
}
inline EFI_GUID ListType(const Bytes& List) {
  EFI_GUID type{};
  if (List.size() >= 16) std::memcpy(&type, List.data(), 16);
  return type;
}

}  // namespace image_security_test
