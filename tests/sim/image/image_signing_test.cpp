// A wrapped driver is a UEFI image to the signing tools: sbsign signs it, sbverify and
// osslsigncode verify it, and the signed image still loads and runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/image/pe_image.h"
#include "tests/sim/image/probe_fixture.h"
#include "tests/temp_dir.h"

namespace sim::test {
namespace {

// Signs the wrapped probe driver with the real command line tools and checks that the signature
// verifies, that it covers the embedded object and that the signed file still runs. The fixture
// makes two certificates and one signed image for each test in a temporary directory, and the
// tools are judged by exit status alone. HaveTool lets a missing tool skip a test instead of
// failing it.
bool HaveTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class SignedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body.
    for (const char* tool : {"openssl", "sbsign", "sbverify"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    key_ = (dir_ / "db.key").string();
    cert_ = (dir_ / "db.crt").string();
    other_ = (dir_ / "other.crt").string();
    // Both certificates carry the same subject, so only the key can tell them apart.
    for (const auto& [k, c] : {std::pair{key_, cert_}, std::pair{(dir_ / "other.key").string(), other_}})
      ASSERT_EQ(Shell("openssl req -new -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=dxesim-test/ -keyout " + k +
                    " -out " + c),
                0);
    signed_ = (dir_ / "signed.efi").string();
    ASSERT_EQ(Shell("sbsign --key " + key_ + " --cert " + cert_ + " --output " + signed_ + " " PROBE_DRIVER_EFI), 0);
  }

  dxe_test::TempDir temp_{"sign"};
  // Refers into temp_, which must therefore be declared first.
  const std::filesystem::path& dir_ = temp_.Path();
  std::string key_, cert_, other_, signed_;
};

TEST_F(SignedImage, VerifiesWithTheSigningCertificateOnly) {
  EXPECT_EQ(Shell("sbverify --cert " + cert_ + " " + signed_), 0);
  EXPECT_NE(Shell("sbverify --cert " + other_ + " " + signed_), 0);
  EXPECT_NE(Shell("sbverify --cert " + cert_ + " " PROBE_DRIVER_EFI), 0);  // unsigned
  if (HaveTool("osslsigncode")) EXPECT_EQ(Shell("osslsigncode verify -CAfile " + cert_ + " -in " + signed_), 0);
}

// The signature covers the embedded ELF: changing one byte of it breaks verification.
TEST_F(SignedImage, CoversTheEmbeddedObject) {
  std::vector<UINT8> file = ReadFile(signed_);
  const PeImage pe = ParsePeImage(file);
  const PeSection* elf = pe.FindSection(".dxeelf");
  ASSERT_NE(elf, nullptr);
  // The middle of the section is far from the PE headers, and flipping a bit is sure to change the
  // byte.
  file[elf->rawOffset + elf->virtualSize / 2] ^= 0x01;
  const std::string tampered = (dir_ / "tampered.efi").string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // sbverify opens it.
  std::ofstream(tampered, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  EXPECT_NE(Shell("sbverify --cert " + cert_ + " " + tampered), 0);
}

TEST_F(SignedImage, StillLoadsAndRuns) {
  const std::vector<UINT8> file = ReadFile(signed_);
  EXPECT_TRUE(ParsePeImage(file).IsSigned());
  ProbeBoot boot;
  EFI_HANDLE image = nullptr;
  ASSERT_EQ(boot.Load(file, &image), EFI_SUCCESS);
  ASSERT_EQ(boot.bs()->StartImage(image, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_NE(boot.Probe(image), nullptr);
  EXPECT_EQ(boot.Probe(image)->EntryCount, 1u);
}

}  // namespace
}  // namespace sim::test
