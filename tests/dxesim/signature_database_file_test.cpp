// The database-file reader of dxesim verify: each kind recognised by its content, and what is
// none of them refused with what is wrong with it.
#include "tools/dxesim/signature_database_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/sim/crypto/signing_lab.h"
#include "tools/dxesim/input_file.h"
#include "uefi/pe_coff.h"
#include "uefi/signature_list.h"

namespace {

using dxesim::InputFileError;
using dxesim::SignatureDatabaseFile;
using dxesim::SignatureFileKind;

// Checks how SignatureDatabaseFile::FromBytes sorts a byte buffer into a kind and reduces it to
// signature lists, and how ReadInputFile and InputFile::Map obtain a file's bytes. Bytes and Auth
// build inputs by hand, while certificates come from the signing lab; the tests that need it skip
// with its stated problem when it is not there. Most refused inputs are valid ones with a small
// piece changed, so each points at one check. The mapping tests use the plain read as their
// reference.
std::vector<UINT8> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Wraps `payload` as an authenticated variable with no signature bytes: 16 bytes of time, an
// 8-byte certificate header and a 16-byte type GUID, so the payload starts at byte 40.
std::vector<UINT8> Auth(const std::vector<UINT8>& payload) {
  std::vector<UINT8> auth(16, 0);  // EFI_TIME
  // Little-endian: a length of 24, which counts these 8 bytes and the GUID but not the time before
  // them, then revision 0x0200 and certificate type 0x0EF1.
  const UINT8 header[8] = {24, 0, 0, 0, 0x00, 0x02, 0xF1, 0x0E};
  auth.insert(auth.end(), header, header + 8);
  const auto* pkcs7 = reinterpret_cast<const UINT8*>(&EFI_CERT_TYPE_PKCS7_GUID);
  auth.insert(auth.end(), pkcs7, pkcs7 + 16);
  auth.insert(auth.end(), payload.begin(), payload.end());
  return auth;
}

TEST(SignatureDatabaseFile, RecognisesEachKindByContent) {
  const sim::test::SigningLab* lab = sim::test::SigningLab::Get();
  if (lab == nullptr) GTEST_SKIP() << sim::test::SigningLab::Problem();
  const std::vector<UINT8> der = lab->Certificate("root"), list = dxesim::CertificateList(der);
  std::vector<UINT8> pemPair = lab->Bytes("root.pem");
  const std::vector<UINT8> other = lab->Bytes("other.pem");
  pemPair.insert(pemPair.end(), other.begin(), other.end());
  std::vector<UINT8> twoLists = list;
  const std::vector<UINT8> otherList = dxesim::CertificateList(lab->Certificate("other"));
  twoLists.insert(twoLists.end(), otherList.begin(), otherList.end());

  // `lists` is what each kind reduces to: an authenticated file gives its payload alone, and a
  // certificate gives the list built around it. An authenticated file with no payload is accepted
  // with no lists, though a file of no bytes is refused in the next test.
  const struct {
    const char* name;
    std::vector<UINT8> bytes;
    SignatureFileKind kind;
    std::vector<UINT8> lists;
  } cases[] = {
      {"lists", twoLists, SignatureFileKind::SignatureLists, twoLists},
      {"auth", Auth(list), SignatureFileKind::Authenticated, list},
      {"empty auth", Auth({}), SignatureFileKind::Authenticated, {}},
      {"der", der, SignatureFileKind::DerCertificate, list},
      {"pem", lab->Bytes("root.pem"), SignatureFileKind::PemCertificates, list},
      {"two pem", pemPair, SignatureFileKind::PemCertificates, twoLists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureDatabaseFile file = SignatureDatabaseFile::FromBytes(c.name, c.bytes);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(file.lists, c.lists);
  }
  // The certificate list: X.509 type, one entry of owner + DER.
  EXPECT_EQ(std::memcmp(list.data(), &EFI_CERT_X509_GUID, 16), 0);
  // The list's header is 28 bytes, a 16-byte type and three 32-bit sizes, and the owner GUID takes
  // 16 more. A certificate of 1000 bytes would give a list of 1044.
  EXPECT_EQ(list.size(), 28 + 16 + der.size());
}

TEST(SignatureDatabaseFile, RefusesWhatIsNoneOfTheKinds) {
  const sim::test::SigningLab* lab = sim::test::SigningLab::Get();
  if (lab == nullptr) GTEST_SKIP() << sim::test::SigningLab::Problem();
  std::vector<UINT8> derWithTail = lab->Certificate("root");
  // One byte beyond the certificate: a buffer that merely starts with valid DER must not pass as a
  // certificate.
  derWithTail.push_back(0);
  std::vector<UINT8> truncatedList = dxesim::CertificateList(lab->Certificate("root"));
  // The sizes inside the list stay as they were, so it now claims one byte more than there is.
  truncatedList.pop_back();
  std::vector<UINT8> badPem = Bytes("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  std::vector<UINT8> partialEntries = dxesim::CertificateList(lab->Certificate("root"));
  // The three sizes follow the 16-byte type at offsets 16, 20 and 24. Only the low byte of the
  // last one changes; its higher bytes keep their values.
  partialEntries[24] = 17;  // SignatureSize no longer divides the entries' bytes
  // `name` is passed to FromBytes and opens each message, and `message` is only a prefix of the
  // full text. The "auth" row has a sound wrapper around a damaged list, so it gets the message
  // for that kind and not "neither signature lists".
  const struct {
    const char* name;
    std::vector<UINT8> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "empty: the file is empty"},
      {"text", Bytes("db entries go here"), "text: neither signature lists (list 1 (at byte 0)"},
      {"der+1", derWithTail, "der+1: neither signature lists"},
      {"truncated", truncatedList, "truncated: neither signature lists (list 1 (at byte 0) runs past the end"},
      {"entries", partialEntries, "entries: neither signature lists (list 1 (at byte 0) does not hold a whole number"},
      {"pem", badPem, "pem: a PEM certificate in it cannot be read"},
      {"auth", Auth(truncatedList), "auth: an authenticated variable whose data is not signature lists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)SignatureDatabaseFile::FromBytes(c.name, c.bytes);
      // Reached only when nothing was thrown. It records the failure and lets the loop go on to
      // the next row.
      ADD_FAILURE() << "accepted";
    } catch (const InputFileError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

TEST(InputFile, ReadsOnlyRegularFilesWithinTheBound) {
  EXPECT_THROW((void)dxesim::ReadInputFile("/dev/zero", 1024), InputFileError);
  EXPECT_THROW((void)dxesim::ReadInputFile("/tmp", 1024), InputFileError);
  EXPECT_THROW((void)dxesim::ReadInputFile(PROBE_DRIVER_EFI, 16), InputFileError);
  // The same file as in the line above under a larger bound, which shows that the bound caused
  // that refusal.
  EXPECT_GT(dxesim::ReadInputFile(PROBE_DRIVER_EFI, 1 << 30).size(), 16u);
}

// The mapping refuses what the read refuses, never waits on a FIFO, and shows the file's bytes.
TEST(InputFile, MapsOnlyRegularFilesWithinTheBound) {
  // The name is fixed, so leftovers of an interrupted run are removed first; mkfifo fails when its
  // path already exists.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dxesim-input-file-map";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path fifo = dir / "fifo", empty = dir / "empty";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening the stream creates the file, and closing it at once leaves it with no bytes.
  std::ofstream(empty).close();
  for (const char* refused : {"/dev/zero", "/tmp", "/nonexistent/image.efi"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW((void)dxesim::InputFile::Map(refused, 1024), InputFileError);
  }
  EXPECT_THROW((void)dxesim::InputFile::Map(fifo, 1024), InputFileError);
  EXPECT_THROW((void)dxesim::InputFile::Map(PROBE_DRIVER_EFI, 16), InputFileError);

  const std::vector<UINT8> read = dxesim::ReadInputFile(PROBE_DRIVER_EFI, 1 << 30);
  // The bound is exactly the file's size, so this also pins the limit as inclusive.
  dxesim::InputFile mapped = dxesim::InputFile::Map(PROBE_DRIVER_EFI, read.size());
  EXPECT_TRUE(std::ranges::equal(mapped.Bytes(), read));
  const dxesim::InputFile moved = std::move(mapped);  // the mapping goes with the move, once
  EXPECT_TRUE(mapped.Bytes().empty());
  EXPECT_TRUE(std::ranges::equal(moved.Bytes(), read));
  // mmap rejects a length of zero, so an empty file cannot simply be mapped; it has to come back
  // as no bytes and not as an error.
  EXPECT_TRUE(dxesim::InputFile::Map(empty, 1024).Bytes().empty());
  std::filesystem::remove_all(dir);
}

// A file its file system cannot map (sysfs: ENODEV) is read instead, as the read sees it:
// what the file holds, not the page its size claims.
TEST(InputFile, ReadsAFileThatCannotBeMapped) {
  const std::filesystem::path unmappable = "/sys/devices/system/cpu/online";
  if (!std::filesystem::is_regular_file(unmappable)) GTEST_SKIP() << "no sysfs here";
  const std::vector<UINT8> read = dxesim::ReadInputFile(unmappable, 4096);
  // Without this, two empty results would compare equal below and prove nothing.
  ASSERT_FALSE(read.empty());
  // The temporary InputFile lives until the end of the full expression, so its bytes stay valid
  // while they are compared.
  EXPECT_TRUE(std::ranges::equal(dxesim::InputFile::Map(unmappable, 4096).Bytes(), read));
}

}  // namespace
