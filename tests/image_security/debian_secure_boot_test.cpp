// Secure Boot on Debian's real boot binaries, through the driver's real image on a simulated
// platform: Secure Boot on, db, dbx and dbt seeded as authenticated variables, the driver set up
// by the verification-ready phase and past the end of DXE and the SMM lock; then each image is
// presented to FileAuthentication as a file of a fixed disk, with the simulator's crypto service
// on OpenSSL doing the PKCS#7 work. The inputs are Microsoft's signature on shim, Debian's on
// GRUB, fwupd and the kernel, the CA certificates they chain to, and unsigned iPXE, systemd-boot
// and memtest86+; every digest and hash the databases hold comes from the signatures themselves
// or from peer tools (osslsigncode, efitools), never from the code under test, but where the
// peer tools hash a file unlike the firmware (ReferenceDigest).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/runtime/hex_text.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/image_security/debian_boot_files.h"
#include "tests/image_security/peer_authenticode.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "tests/image_security/secure_boot_machine.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"
#include "uefi/signature_list.h"

namespace image_security_test {
namespace {

// What a database entry of a row is, made from the row's image.
enum class Entry {
  MsUefiCa2011,  // the certificates, as db and dbx certificate entries hold them
  MsUefiCa2023,
  DebianCa,
  SignedDigest,      // the SHA-256 digest the image's first signature carries
  ImageDigest,       // the image's SHA-256 digest, by ReferenceDigest
  EfitoolsList,      // efitools' hash-to-efi-sig-list list of the image, as it makes it
  SignerHash,        // EFI_CERT_X509_SHA256 of the first signature's signer, revoked 2021-01-02
  SignerHashAlways,  // the same, revoked at all times (1970-01-01 00:00:00)
  MsUefiCa2011Hash,  // EFI_CERT_X509_SHA256 of the Microsoft UEFI CA 2011, revoked 2021-01-02
  ShimVendorDbx,     // the revocation lists shim carries for Debian's own binaries
};

const DebianBootFiles& Files() { return DebianBootFiles::Get(); }

Bytes CertificateList(std::string_view file) { return SignatureList(EFI_CERT_X509_GUID, {Files().Read(file)}); }

Bytes FirstSignature(std::string_view image) {
  const std::vector<Bytes> signatures = ImageSignatures(Files().Read(image));
  EXPECT_FALSE(signatures.empty()) << image;
  return signatures.empty() ? Bytes{} : signatures[0];
}

Bytes SignerHashList(std::string_view image, const EFI_TIME& Revocation) {
  const Bytes hash = ToBeSignedHash(SignerCertificate(FirstSignature(image)), "sha256");
  EXPECT_EQ(hash.size(), 32u) << image;
  return SignatureList(EFI_CERT_X509_SHA256_GUID, {CertificateHashEntry(hash, Revocation)});
}

Bytes PeerDigest(std::string_view image, std::string_view algorithm) {
  const Bytes digest = OsslsigncodeDigest(Files().Path(image), algorithm);
  EXPECT_FALSE(digest.empty()) << "osslsigncode extract-data -h " << algorithm << " " << image;
  return digest;
}

// The digest osslsigncode computes for the image. For a file whose size is not a multiple of 8
// the peer tools hash it as though padded to one (as a signing tool leaves it), and the firmware
// hashes it as it is: there `dxesim digest` gives it (DigestsOfUnalignedFiles shows how the two
// relate).
Bytes ReferenceDigest(std::string_view image, std::string_view algorithm) {
  if (Files().Read(image).size() % 8 == 0) return PeerDigest(image, algorithm);
  const auto o = dxesim_test::RunDxesim({"digest", "--alg", std::string(algorithm), Files().Path(image).string()});
  EXPECT_EQ(o.status, 0) << o.err;
  return FromHex(o.out.substr(0, o.out.find(' ')));
}

Bytes ListOf(Entry Kind, std::string_view image) {
  switch (Kind) {
    case Entry::MsUefiCa2011:
      return CertificateList("microsoft-uefi-ca-2011.der");
    case Entry::MsUefiCa2023:
      return CertificateList("microsoft-uefi-ca-2023.der");
    case Entry::DebianCa:
      return CertificateList("debian-secure-boot-ca.der");
    case Entry::SignedDigest: {
      const CarriedDigest carried = DigestCarriedBy(FirstSignature(image));
      EXPECT_EQ(carried.algorithm, "sha256") << image;
      return SignatureList(EFI_CERT_SHA256_GUID, {carried.digest});
    }
    case Entry::ImageDigest:
      return SignatureList(EFI_CERT_SHA256_GUID, {ReferenceDigest(image, "sha256")});
    case Entry::EfitoolsList: {
      const Bytes list = EfitoolsHashList(Files().Path(image));
      EXPECT_FALSE(list.empty()) << "hash-to-efi-sig-list " << image;
      return list;
    }
    case Entry::SignerHash:
      return SignerHashList(image, Time(2021, 1, 2));
    case Entry::SignerHashAlways:
      return SignerHashList(image, Time(1970, 1, 1));
    case Entry::MsUefiCa2011Hash:
      return SignatureList(EFI_CERT_X509_SHA256_GUID,
                           {CertificateHashEntry(ToBeSignedHash(Files().Read("microsoft-uefi-ca-2011.der"), "sha256"),
                                                 Time(2021, 1, 2))});
    case Entry::ShimVendorDbx:
      return Files().Read("shim-vendor-dbx.esl");
  }
  return {};
}

// A database of these entries' lists, one after the other; none: no such variable at all.
std::optional<Bytes> Database(const std::vector<Entry>& Entries, std::string_view image) {
  if (Entries.empty()) return std::nullopt;
  Bytes data;
  for (Entry entry : Entries) {
    const Bytes list = ListOf(entry, image);
    data.insert(data.end(), list.begin(), list.end());
  }
  return data;
}

// What a row expects the execution table to hold afterwards.
enum class Recorded {
  Nothing,
  Refused,  // action 1 (signature failed) with the image's SHA-512 digest
  Revoked,  // action 4 (signature found in dbx) with the image's SHA-256 digest
};

struct Row {
  const char* name;
  const char* image;
  std::vector<Entry> db, dbx, dbt;
  EFI_STATUS status;
  Recorded recorded;
  // Allowed by a certificate: the index in db of the list whose entry trusted the image.
  std::optional<size_t> authorizingList = std::nullopt;
};

// Microsoft's CA alone trusts shim; only Debian's trusts what Debian signed; dbx revokes each by
// its digest, by the CA and by the hash of a certificate of the chain (Debian's signatures
// carry no time-stamp, so a revocation time cannot spare them, with a dbt or without); an
// unsigned image boots only by its digest.
using E = Entry;
const std::vector<Entry> kAllCas = {E::MsUefiCa2011, E::MsUefiCa2023, E::DebianCa};
const char* const kSigned[] = {"shimx64.efi.signed", "grubx64.efi.signed", "fwupdx64.efi.signed", "vmlinuz"};

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      {"ByMicrosoftUefiCa2011", "shimx64.efi.signed", {E::MsUefiCa2011}, {}, {}, EFI_SUCCESS, Recorded::Nothing, 0},
      // shim's second signature chains to the 2023 CA.
      {"ByMicrosoftUefiCa2023", "shimx64.efi.signed", {E::MsUefiCa2023}, {}, {}, EFI_SUCCESS, Recorded::Nothing, 0},
      {"NotByTheDebianCa", "shimx64.efi.signed", {E::DebianCa}, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused},
      {"WithoutDb", "shimx64.efi.signed", {}, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused},
      {"WithTheDebianCaInDbx",
       "shimx64.efi.signed",
       {E::MsUefiCa2011},
       {E::DebianCa},
       {},
       EFI_SUCCESS,
       Recorded::Nothing,
       0},
      // One revoked signature refuses, whatever the other one's chain.
      {"RevokedByMicrosoftUefiCa2011",
       "shimx64.efi.signed",
       kAllCas,
       {E::MsUefiCa2011},
       {},
       EFI_ACCESS_DENIED,
       Recorded::Revoked},
      {"RevokedByMicrosoftUefiCa2011Hash",
       "shimx64.efi.signed",
       kAllCas,
       {E::MsUefiCa2011Hash},
       {},
       EFI_ACCESS_DENIED,
       Recorded::Revoked},
  };
  for (const char* image : kSigned) {
    const bool shim = std::string_view(image).starts_with("shim");
    if (!shim) {
      rows.push_back({"ByTheDebianCa", image, {E::DebianCa}, {}, {}, EFI_SUCCESS, Recorded::Nothing, 0});
      rows.push_back(
          {"ByTheDebianCaAmongOthers", image, kAllCas, {E::MsUefiCa2011}, {}, EFI_SUCCESS, Recorded::Nothing, 2});
      rows.push_back({"NotByTheMicrosoftCas",
                      image,
                      {E::MsUefiCa2011, E::MsUefiCa2023},
                      {},
                      {},
                      EFI_ACCESS_DENIED,
                      Recorded::Refused});
      rows.push_back({"RevokedByTheDebianCa", image, kAllCas, {E::DebianCa}, {}, EFI_ACCESS_DENIED, Recorded::Revoked});
    }
    rows.push_back({"RevokedByItsDigest", image, kAllCas, {E::SignedDigest}, {}, EFI_ACCESS_DENIED, Recorded::Revoked});
    rows.push_back({"RevokedByItsDigestAfterShimsOwnDbx",
                    image,
                    kAllCas,
                    {E::ShimVendorDbx, E::SignedDigest},
                    {},
                    EFI_ACCESS_DENIED,
                    Recorded::Revoked});
    rows.push_back(
        {"NotInShimsOwnDbx", image, kAllCas, {E::ShimVendorDbx}, {}, EFI_SUCCESS, Recorded::Nothing, shim ? 0 : 2});
    rows.push_back({"RevokedBySignerHash", image, kAllCas, {E::SignerHash}, {}, EFI_ACCESS_DENIED, Recorded::Revoked});
    rows.push_back({"RevokedBySignerHashAtAllTimes",
                    image,
                    kAllCas,
                    {E::SignerHashAlways},
                    {},
                    EFI_ACCESS_DENIED,
                    Recorded::Revoked});
    // A dbt is asked, and the signature has no time-stamp for it to trust.
    rows.push_back({"RevokedBySignerHashWithADbt",
                    image,
                    kAllCas,
                    {E::SignerHash},
                    kAllCas,
                    EFI_ACCESS_DENIED,
                    Recorded::Revoked});
    // Signed by no CA of db, but listed there by the digest its signature carries.
    rows.push_back({"ByItsDigestInDb", image, {E::SignedDigest}, {}, {}, EFI_SUCCESS, Recorded::Nothing});
  }
  // Unsigned: refused by any CA, admitted by their digest in db.
  for (const char* image : {"ipxe.efi", "memtest86+x64.efi", "systemd-bootx64.efi"}) {
    rows.push_back({"UnsignedRefused", image, kAllCas, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused});
    rows.push_back(
        {"UnsignedByItsDigestInDb", image, {E::DebianCa, E::ImageDigest}, {}, {}, EFI_SUCCESS, Recorded::Nothing});
    rows.push_back({"UnsignedRevokedByItsDigest",
                    image,
                    {E::ImageDigest},
                    {E::ImageDigest},
                    {},
                    EFI_ACCESS_DENIED,
                    Recorded::Revoked});
  }
  // efitools hashes as though the file were padded to a multiple of 8 bytes, as a signing tool
  // leaves it; the firmware hashes the file as it is. For a file of such a size the list matches.
  rows.push_back({"ByEfitoolsList", "ipxe.efi", {E::EfitoolsList}, {}, {}, EFI_SUCCESS, Recorded::Nothing});
  rows.push_back({"ByEfitoolsList", "memtest86+x64.efi", {E::EfitoolsList}, {}, {}, EFI_SUCCESS, Recorded::Nothing});
  rows.push_back(
      {"NotByEfitoolsList", "systemd-bootx64.efi", {E::EfitoolsList}, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused});
  return rows;
}

std::string ImageLabel(std::string_view image) {
  std::string label;
  bool upper = true;
  for (char c : image.substr(0, image.find('.'))) {
    if (c == '+' || c == '-') {
      upper = true;
      continue;
    }
    label += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return label;
}

class DebianSecureBootTest : public sim::test::CaseAndBuild<Row> {};

TEST_P(DebianSecureBootTest, DecidesAsSecureBootDoes) {
  const Row& row = Param();
  if (!Files().Complete()) return;
  const Databases keys{Database(row.db, row.image), Database(row.dbx, row.image), Database(row.dbt, row.image)};
  const Verdict verdict = VerifyOnSecureBootMachine(Files().Path(row.image), keys, Build());
  EXPECT_EQ(verdict.status, row.status);

  switch (row.recorded) {
    case Recorded::Nothing:
      EXPECT_TRUE(verdict.records.empty());
      break;
    case Recorded::Refused:
    case Recorded::Revoked: {
      ASSERT_EQ(verdict.records.size(), 1u);
      const ExecutionRecord& record = verdict.records[0];
      const bool revoked = row.recorded == Recorded::Revoked;
      EXPECT_EQ(record.action, revoked ? EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND : EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
      EXPECT_TRUE(GuidEquals(ListType(record.signature), revoked ? EFI_CERT_SHA256_GUID : EFI_CERT_SHA512_GUID));
      EXPECT_EQ(ListEntryData(record.signature).size(), revoked ? 32u : 64u);
      EXPECT_EQ(sim::HexBytes(ListEntryData(record.signature)),
                sim::HexBytes(ReferenceDigest(row.image, revoked ? "sha256" : "sha512")));
      EXPECT_TRUE(record.name.starts_with(kLoaderTextStart) && record.name.ends_with(kLoaderTextEnd));
      break;
    }
  }
  if (row.authorizingList) {
    // The entry of that list: the lists before it, its 28-byte header and the entry's owner.
    UINT32 offset = 28;
    for (size_t i = 0; i < *row.authorizingList; ++i)
      offset += static_cast<UINT32>(ListOf(row.db[i], row.image).size());
    ASSERT_TRUE(verdict.authorizingEntry.has_value());
    EXPECT_EQ(verdict.authorizingEntry->first, offset);
    EXPECT_EQ(verdict.authorizingEntry->second,
              16 + ListEntryData(ListOf(row.db[*row.authorizingList], row.image)).size() + 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Debian, DebianSecureBootTest, sim::test::WithEachBuild(::testing::ValuesIn(Rows())),
                         sim::test::NamedWithBuild<Row>([](const auto& info) {
                           return ImageLabel(info.param.image) + "_" + info.param.name;
                         }));

// `dxesim digest`, the driver's digest code, gives for every signature of every signed image
// the digest that signature carries.
TEST(DebianBootDigests, DxesimDigestIsTheDigestEachSignatureCarries) {
  if (!Files().Complete()) return;
  for (const char* image : kSigned) {
    SCOPED_TRACE(image);
    const std::vector<Bytes> signatures = ImageSignatures(Files().Read(image));
    ASSERT_FALSE(signatures.empty());
    for (const Bytes& signature : signatures) {
      const CarriedDigest carried = DigestCarriedBy(signature);
      ASSERT_FALSE(carried.digest.empty());
      const std::string path = Files().Path(image).string();
      const auto o = dxesim_test::RunDxesim({"digest", "--alg", carried.algorithm, path});
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, sim::HexBytes(carried.digest) + "  " + path + "\n");
    }
  }
}

// For unsigned images the peer tools agree with the firmware while the file's size is a
// multiple of 8; otherwise theirs is the digest of the file padded with zeros to one.
TEST(DebianBootDigests, PeerToolsHashAnUnalignedFileAsThoughPadded) {
  if (!Files().Complete()) return;
  const auto dxesimDigest = [](const std::filesystem::path& path) {
    const auto o = dxesim_test::RunDxesim({"digest", path.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out.substr(0, o.out.find(' '));
  };
  for (const char* image : {"ipxe.efi", "memtest86+x64.efi", "systemd-bootx64.efi", "linuxx64.efi.stub"}) {
    SCOPED_TRACE(image);
    const std::filesystem::path path = Files().Path(image);
    const std::string peer = sim::HexBytes(PeerDigest(image, "sha256"));
    EXPECT_EQ(sim::HexBytes(ListEntryData(EfitoolsHashList(path))), peer);
    Bytes padded = Files().Read(image);
    if (padded.size() % 8 == 0) {
      EXPECT_EQ(dxesimDigest(path), peer);
      continue;
    }
    EXPECT_NE(dxesimDigest(path), peer);
    padded.resize((padded.size() + 7) & ~size_t{7}, 0);
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("dxe-padded-" + std::to_string(getpid()));
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(padded.data()), padded.size());
    EXPECT_EQ(dxesimDigest(copy), peer);
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace image_security_test
