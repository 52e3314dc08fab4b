// The definitions every image shares, checked against files written by peer tools: a wrong
// GUID or offset here would make the firmware misread real signature databases.
#include "tests/temp_dir.h"
#include "uefi/capsule.h"
#include "uefi/device_path_nodes.h"
#include "uefi/file_info.h"
#include "uefi/fv.h"
#include "uefi/guids.h"
#include "uefi/image_execution_info.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/block_io2.h"
#include "uefi/protocols/board_hook.h"
#include "uefi/protocols/board_info_service.h"
#include "uefi/protocols/capsule_handler.h"
#include "uefi/protocols/capsule_trigger.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/device_path_to_text.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/file.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/protocols/firmware_volume2.h"
#include "uefi/protocols/firmware_volume_block.h"
#include "uefi/protocols/image_measure.h"
#include "uefi/protocols/load_file.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/nvm_express_pass_thru.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/pci_enumeration_complete.h"
#include "uefi/protocols/pci_io.h"
#include "uefi/protocols/platform_image_check.h"
#include "uefi/protocols/progress_display.h"
#include "uefi/protocols/security2_arch.h"
#include "uefi/protocols/security_arch.h"
#include "uefi/protocols/simple_file_system.h"
#include "uefi/protocols/status_code.h"
#include "uefi/protocols/tcg.h"
#include "uefi/protocols/verification_ready.h"
#include "uefi/signature_list.h"
#include "uefi/uefi.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<UINT8>;

// A missing file gives an empty result instead of an error, so callers check the size or content
// before relying on it.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Compares raw bytes, which works because a signature database stores a GUID in the same layout as
// the structure in memory. The caller must make sure that 16 bytes are there.
bool SameGuid(const UINT8* bytes, const EFI_GUID& guid) { return std::memcmp(bytes, &guid, sizeof guid) == 0; }

// A self-signed certificate and its key, made once with OpenSSL in a private directory.
class SignatureToolsTest : public ::testing::Test {
 protected:
  // Runs once for the suite, since making an RSA key is slow. The DER file is the same certificate
  // in the form a signature list embeds, so tests can compare against it byte for byte.
  static void SetUpTestSuite() {
    temp_.emplace("definitions");
    dir_ = temp_->Path();
    ASSERT_EQ(Run("openssl req -new -x509 -newkey rsa:2048 -nodes -subj /CN=dxesim-test -days 30 -keyout " +
                  Path("key.pem") + " -out " + Path("cert.pem")),
              0);
    ASSERT_EQ(Run("openssl x509 -in " + Path("cert.pem") + " -outform DER -out " + Path("cert.der")), 0);
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // The result goes unquoted into shell commands, so names must contain no spaces or shell
  // characters.
  static std::string Path(const std::string& name) { return (dir_ / name).string(); }
  // Runs a command with its output appended to a log in the test directory; returns its exit
  // status.
  static int Run(const std::string& command, const std::string& log = "tool.log") {
    // Standard error is logged too, since tools may report there. Callers rely only on zero
    // meaning success.
    return std::system((command + " >>" + Path(log) + " 2>&1").c_str());
  }

  static inline std::optional<dxe_test::TempDir> temp_;
  static inline fs::path dir_;
};

// One list from the tool: its header must describe the whole file and hold one entry.
void ExpectSingleEntryList(const Bytes& file, const EFI_GUID& type, UINTN dataSize) {
  // A failed ASSERT leaves this helper but not the test that called it, so callers check the file
  // size again before they read past the header.
  ASSERT_GE(file.size(), sizeof(EFI_SIGNATURE_LIST) + sizeof(EFI_SIGNATURE_DATA));
  EFI_SIGNATURE_LIST list;
  std::memcpy(&list, file.data(), sizeof list);
  EXPECT_TRUE(SameGuid(file.data(), type));
  EXPECT_EQ(list.SignatureListSize, file.size());
  EXPECT_EQ(list.SignatureHeaderSize, 0u);
  // An entry is a 16-byte owner GUID followed by the data. For a SHA-256 certificate hash the data
  // is 32 + 16 = 48 bytes, which makes the entry 64 and the file 28 + 64 = 92.
  EXPECT_EQ(list.SignatureSize, __builtin_offsetof(EFI_SIGNATURE_DATA, SignatureData) + dataSize);
  // Header plus one entry must fill the file, which rules out a second entry and trailing bytes.
  EXPECT_EQ(sizeof(EFI_SIGNATURE_LIST) + list.SignatureSize, file.size());
}

TEST_F(SignatureToolsTest, CertificateListCarriesTheDerCertificateUnderX509Type) {
  ASSERT_EQ(Run("cert-to-efi-sig-list " + Path("cert.pem") + " " + Path("x509.esl")), 0);
  const Bytes file = ReadFile(Path("x509.esl"));
  const Bytes der = ReadFile(Path("cert.der"));
  ASSERT_FALSE(der.empty());
  ExpectSingleEntryList(file, EFI_CERT_X509_GUID, der.size());
  // The certificate starts after the 28-byte list header and the 16-byte owner GUID, at byte 44.
  const UINTN data = sizeof(EFI_SIGNATURE_LIST) + __builtin_offsetof(EFI_SIGNATURE_DATA, SignatureData);
  ASSERT_EQ(file.size(), data + der.size());
  EXPECT_TRUE(std::equal(der.begin(), der.end(), file.begin() + data));
}

// Runs the same check for three digest lengths. Each pairs a type GUID with the structure declared
// for it, so a swapped GUID or a wrong field size fails under the digest length named in the
// trace.
TEST_F(SignatureToolsTest, CertificateHashListsCarryTheHashAndRevocationTime) {
  struct Case {
    const char* bits;
    const EFI_GUID& type;
    UINTN entrySize;
    UINTN hashSize;
  };
  const Case cases[] = {
      {"256", EFI_CERT_X509_SHA256_GUID, sizeof(EFI_CERT_X509_SHA256), sizeof(EFI_CERT_X509_SHA256::ToBeSignedHash)},
      {"384", EFI_CERT_X509_SHA384_GUID, sizeof(EFI_CERT_X509_SHA384), sizeof(EFI_CERT_X509_SHA384::ToBeSignedHash)},
      {"512", EFI_CERT_X509_SHA512_GUID, sizeof(EFI_CERT_X509_SHA512), sizeof(EFI_CERT_X509_SHA512::ToBeSignedHash)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string out = Path(std::string("tbs") + c.bits + ".esl");
    // The revocation time contains a space and needs its quotes to reach the tool as one argument.
    // Its six parts all differ, so fields read in the wrong order cannot pass.
    ASSERT_EQ(Run(std::string("cert-to-efi-hash-list -s ") + c.bits + " -t '2021-02-03 04:05:06' " + Path("cert.pem") +
                  " " + out),
              0);
    const Bytes file = ReadFile(out);
    ExpectSingleEntryList(file, c.type, c.entrySize);
    // Guards the copy below against a short file, since a failure in the helper does not stop the
    // loop. Moving on to the next case still lets the other digest lengths report.
    if (file.size() != sizeof(EFI_SIGNATURE_LIST) + 16 + c.entrySize) continue;

    // The hash is the last field before the revocation time.
    EFI_TIME revoked;
    // For SHA-256 this is byte 28 + 16 + 32 = 76, which leaves exactly the 16 bytes of the time.
    std::memcpy(&revoked, file.data() + sizeof(EFI_SIGNATURE_LIST) + 16 + c.hashSize, sizeof revoked);
    EXPECT_EQ(revoked.Year, 2021);
    EXPECT_EQ(revoked.Month, 2);
    EXPECT_EQ(revoked.Day, 3);
    EXPECT_EQ(revoked.Hour, 4);
    EXPECT_EQ(revoked.Minute, 5);
    EXPECT_EQ(revoked.Second, 6);
  }
}

// The tool names the digest lists it knows by their SignatureType; our SHA-256 type must be one.
TEST_F(SignatureToolsTest, Sha256DigestListIsRecognisedByTheListReader) {
  // One hand-made entry of 28 + 16 + 32 = 76 bytes. The 0xAB filler stands in for both the owner
  // and the digest, because the tool is asked to recognise the type and not to verify anything.
  Bytes list(sizeof(EFI_SIGNATURE_LIST) + 16 + 32, 0xAB);
  const EFI_SIGNATURE_LIST header = {EFI_CERT_SHA256_GUID, static_cast<UINT32>(list.size()), 0, 16 + 32};
  std::memcpy(list.data(), &header, sizeof header);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(Path("sha256.esl"), std::ios::binary).write(reinterpret_cast<const char*>(list.data()), list.size());

  // The tool writes its output files under the given prefix in the current directory, hence the
  // change of directory. A log of its own keeps output from other commands from satisfying the
  // search below.
  ASSERT_EQ(Run("cd " + dir_.string() + " && sig-list-to-certs sha256.esl entry", "reader.log"), 0);
  EXPECT_NE(ReadText(Path("reader.log")).find("SHA256 Header"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("entry-0.hash")));
}

}  // namespace
