// Secure Boot on images signed at test time, through the driver's real image on a machine with
// Secure Boot on (secure_boot_machine.h): the signing lab's images (osslsigncode with SHA-1,
// SHA-256, SHA-384 and SHA-512, sbsign, a full chain, an RFC 3161 time-stamp of osslsigncode's
// own authority), and, made here from them, an image with two signatures as two WIN_CERTIFICATE
// entries (sbsign adds the second), one with a second signature nested inside the first
// (osslsigncode -nest), and a copy tampered with after signing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/runtime/hex_text.h"
#include "tests/image_security/peer_authenticode.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "tests/image_security/secure_boot_machine.h"
#include "tests/sim/crypto/signing_lab.h"
#include "uefi/image_execution_info.h"
#include "uefi/signature_list.h"

extern char** environ;

namespace image_security_test {
namespace {

using sim::test::SigningLab;


// The images this file makes from the lab's, in a directory of this process's.
class MadeImages {
 public:
  static const MadeImages& Get() {
    static const MadeImages made;
    return made;
  }
  std::filesystem::path Path(std::string_view file) const { return dir_ / std::string(file); }
  const std::string& Problem() const { return problem_; }

 private:
  MadeImages() : dir_(std::filesystem::temp_directory_path() / ("dxe-signed-" + std::to_string(getpid()))) {
    const SigningLab* lab = SigningLab::Get();
    if (lab == nullptr) {
      problem_ = SigningLab::Problem();
      return;
    }
    std::filesystem::create_directories(dir_);
    const std::string sha256 = lab->Path("sha256.efi").string();
    if (!RunTool({"sbsign", "--key", lab->Path("other.key").string(), "--cert", lab->Path("other.pem").string(), "--output",
              Path("two.efi").string(), sha256}))
      problem_ = "sbsign could not add a second signature";
    if (!RunTool({"osslsigncode", "sign", "-nest", "-certs", lab->Path("other.pem").string(), "-key",
              lab->Path("other.key").string(), "-h", "sha256", "-in", sha256, "-out", Path("nested.efi").string()}))
      problem_ = "osslsigncode could not nest a signature";
    // One byte of the first section's data changed after signing.
    Bytes image = lab->Bytes("sha256.efi");
    const UINT32 pe = image[0x3C] | image[0x3D] << 8 | image[0x3E] << 16 | static_cast<UINT32>(image[0x3F]) << 24;
    const size_t section = pe + 24 + (image[pe + 20] | image[pe + 21] << 8);
    const size_t raw = image[section + 20] | image[section + 21] << 8 | image[section + 22] << 16;
    image.at(raw + 0x10) ^= 0x01;
    std::ofstream(Path("tampered.efi"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  ~MadeImages() { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string problem_;
};

// A database entry of a row.
enum class Entry {
  Root,
  Intermediate,
  Other,
  TsaRoot,
  SignerHashRevoked2021,     // EFI_CERT_X509_SHA256 of the signer, revoked 2021-01-02 03:04:05
  SignerHashRevoked2020,     // ... revoked 2020-01-01, before the time-stamp
  SignerHashRevokedAtStamp,  // ... revoked at the time-stamp's own second, 2020-09-13 12:26:40
};

Bytes ListOf(const SigningLab& Lab, Entry Kind) {
  const auto signerHash = [&](const EFI_TIME& revoked) {
    return SignatureList(EFI_CERT_X509_SHA256_GUID,
                         {CertificateHashEntry(ToBeSignedHash(Lab.Certificate("signer"), "sha256"), revoked)});
  };
  switch (Kind) {
    case Entry::Root:
      return SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("root")});
    case Entry::Intermediate:
      return SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("intermediate")});
    case Entry::Other:
      return SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("other")});
    case Entry::TsaRoot:
      return SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("tsaroot")});
    case Entry::SignerHashRevoked2021:
      return signerHash(Time(2021, 1, 2, 3, 4, 5));
    case Entry::SignerHashRevoked2020:
      return signerHash(Time(2020, 1, 1));
    case Entry::SignerHashRevokedAtStamp:
      return signerHash(Time(2020, 9, 13, 12, 26, 40));
  }
  return {};
}

std::optional<Bytes> Database(const SigningLab& Lab, const std::vector<Entry>& Entries) {
  if (Entries.empty()) return std::nullopt;
  Bytes data;
  for (Entry entry : Entries) {
    const Bytes list = ListOf(Lab, entry);
    data.insert(data.end(), list.begin(), list.end());
  }
  return data;
}

enum class Recorded {
  Nothing,
  Refused,  // action 1 with the image's SHA-512 digest
  Revoked,  // action 4 with the image's SHA-256 digest
};

struct Row {
  const char* name;
  const char* image;  // a lab image, or one of MadeImages' ("made/...")
  std::vector<Entry> db, dbx, dbt;
  EFI_STATUS status;
  Recorded recorded;
};

using E = Entry;
const Row kRows[] = {
    {"Sha1ByItsRoot", "sha1.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"Sha256ByItsRoot", "sha256.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"Sha384ByItsRoot", "sha384.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"Sha512ByItsRoot", "sha512.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"SbsignByItsRoot", "sbsign.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"FullChainByItsRoot", "fullchain.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"ByTheIntermediateAsAnchor", "sha256.efi", {E::Intermediate}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"NotByAnotherRoot", "sha384.efi", {E::Other}, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused},
    {"TamperedCopyRefused", "made/tampered.efi", {E::Root}, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused},
    // Two WIN_CERTIFICATE entries: either trusts; either revoked refuses.
    {"TwoSignaturesByTheFirst", "made/two.efi", {E::Root}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"TwoSignaturesByTheSecond", "made/two.efi", {E::Other}, {}, {}, EFI_SUCCESS, Recorded::Nothing},
    {"TwoSignaturesTheSecondRevoked", "made/two.efi", {E::Root}, {E::Other}, {}, EFI_ACCESS_DENIED, Recorded::Revoked},
    // A signature nested in another's unsigned attributes is no certificate of the table.
    {"NestedSignatureUnseen", "made/nested.efi", {E::Other}, {}, {}, EFI_ACCESS_DENIED, Recorded::Refused},
    {"NestedSignatureNotRevoking", "made/nested.efi", {E::Root}, {E::Other}, {}, EFI_SUCCESS, Recorded::Nothing},
    // The revocation time of a certificate hash, against the time-stamp dbt trusts (2020-09-13).
    {"StampedBeforeTheRevocation",
     "rfc3161.efi",
     {E::Root},
     {E::SignerHashRevoked2021},
     {E::TsaRoot},
     EFI_SUCCESS,
     Recorded::Nothing},
    {"StampedWithoutDbt",
     "rfc3161.efi",
     {E::Root},
     {E::SignerHashRevoked2021},
     {},
     EFI_ACCESS_DENIED,
     Recorded::Revoked},
    {"StampedByAnUntrustedAuthority",
     "rfc3161.efi",
     {E::Root},
     {E::SignerHashRevoked2021},
     {E::Other},
     EFI_ACCESS_DENIED,
     Recorded::Revoked},
    {"StampedAfterTheRevocation",
     "rfc3161.efi",
     {E::Root},
     {E::SignerHashRevoked2020},
     {E::TsaRoot},
     EFI_ACCESS_DENIED,
     Recorded::Revoked},
    {"StampedAtTheRevocation",
     "rfc3161.efi",
     {E::Root},
     {E::SignerHashRevokedAtStamp},
     {E::TsaRoot},
     EFI_ACCESS_DENIED,
     Recorded::Revoked},
    {"UnstampedWithADbt",
     "sha256.efi",
     {E::Root},
     {E::SignerHashRevoked2021},
     {E::TsaRoot},
     EFI_ACCESS_DENIED,
     Recorded::Revoked},
};

class SignedImageBootTest : public sim::test::CaseAndBuild<Row> {};

TEST_P(SignedImageBootTest, DecidesAsSecureBootDoes) {
  const Row& row = Param();
  const SigningLab* lab = SigningLab::Get();
  ASSERT_NE(lab, nullptr) << SigningLab::Problem();
  ASSERT_EQ(MadeImages::Get().Problem(), "");
  const std::string_view image = row.image;
  const std::filesystem::path path =
      image.starts_with("made/") ? MadeImages::Get().Path(image.substr(5)) : lab->Path(image);

  const Verdict verdict = VerifyOnSecureBootMachine(
      path, {Database(*lab, row.db), Database(*lab, row.dbx), Database(*lab, row.dbt)}, Build());
  EXPECT_EQ(verdict.status, row.status);
  if (row.recorded == Recorded::Nothing) {
    EXPECT_TRUE(verdict.records.empty());
    return;
  }
  ASSERT_EQ(verdict.records.size(), 1u);
  const ExecutionRecord& record = verdict.records[0];
  const bool revoked = row.recorded == Recorded::Revoked;
  EXPECT_EQ(record.action, revoked ? EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND : EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_TRUE(GuidEquals(ListType(record.signature), revoked ? EFI_CERT_SHA256_GUID : EFI_CERT_SHA512_GUID));
  EXPECT_EQ(sim::HexBytes(ListEntryData(record.signature)),
            sim::HexBytes(OsslsigncodeDigest(path, revoked ? "sha256" : "sha512")));
  EXPECT_TRUE(record.name.starts_with(kLoaderTextStart) && record.name.ends_with(kLoaderTextEnd));
}

INSTANTIATE_TEST_SUITE_P(Lab, SignedImageBootTest, sim::test::WithEachBuild(::testing::ValuesIn(kRows)),
                         sim::test::NamedWithBuild<Row>([](const auto& info) { return std::string(info.param.name); }));

}  // namespace
}  // namespace image_security_test
