// dxesim verify through the binary, over the signing lab's keys and images (made at test time
// with OpenSSL, sbsign and osslsigncode): each kind of database file, an efivarfs directory and
// what overrides it, each origin, the human and JSON reports, and the exit statuses. Last, the
// firmware's own target-build images, signed here with a key made here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/runtime/hex_text.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/sim/crypto/signing_lab.h"
#include "tests/temp_dir.h"
#include "tools/dxesim/efivars_directory.h"
#include "tools/dxesim/signature_database_file.h"
#include "uefi/guids.h"
#include "uefi/pe_coff.h"
#include "uefi/signature_list.h"

namespace {

using dxesim_test::RunDxesim;
using sim::test::SigningLab;
namespace fs = std::filesystem;

// Runs `dxesim verify` on images from the signing lab or the build and compares exit status, text
// and JSON: 0 when the images are allowed, 1 when one is refused, 2 for bad usage or unreadable
// input. Databases are built by wrapping a certificate or digest in a signature list, then stored
// through Scratch or laid out as efivarfs files. Digests expected in the output come from the
// program's own digest command, through DigestOf. LAB_OR_SKIP is several statements, returns from
// the test when the lab is not available and leaves `lab` in scope, so it belongs at the top level
// of a test body.
#define LAB_OR_SKIP()                                                   \
  if (SigningLab::Get() == nullptr) GTEST_SKIP() << SigningLab::Problem(); \
  const SigningLab& lab = *SigningLab::Get()

std::string At(const SigningLab& lab, const char* file) { return lab.Path(file).string(); }

void Write(const fs::path& path, const std::vector<UINT8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Takes `a` by value and appends to that copy, so the caller's vector is unchanged and a temporary
// can be passed.
std::vector<UINT8> Concat(std::vector<UINT8> a, const std::vector<UINT8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An EFI_SIGNATURE_LIST of one entry of `type` holding `data`.
std::vector<UINT8> OneEntryList(const EFI_GUID& type, const std::vector<UINT8>& data) {
  // Borrows the certificate list's layout and then overwrites the type in its first 16 bytes. This
  // works for other types because the sizes come from the data: a 32-byte SHA-256 digest gives 28
  // + 16 + 32 = 76 bytes.
  std::vector<UINT8> list = dxesim::CertificateList(data);
  std::memcpy(list.data(), &type, sizeof type);
  return list;
}

// A temporary directory of the test's, removed with it.
struct Scratch {
  // Declared before `dir`, which is initialised from it.
  dxe_test::TempDir temp{"verify"};
  const fs::path& dir = temp.Path();
  std::string Put(const char* name, const std::vector<UINT8>& bytes) const { return temp.Write(name, bytes).string(); }
};

TEST(VerifyCommand, EachDatabaseFileKindTrustsTheSameRoot) {
  LAB_OR_SKIP();
  Scratch s;
  const std::vector<UINT8> list = dxesim::CertificateList(lab.Certificate("root"));
  // An .auth: an EFI_TIME, a WIN_CERTIFICATE_UEFI_GUID of 24 + 5 bytes (not checked), the list.
  std::vector<UINT8> auth(16, 0);
  // The length 29 is 8 header bytes, the 16-byte GUID and the 5 bytes added below, so the list
  // starts at byte 16 + 29 = 45. A length that did not match those 5 bytes would make the reader
  // look for the list in the wrong place.
  const UINT8 header[8] = {29, 0, 0, 0, 0x00, 0x02, 0xF1, 0x0E};
  auth.insert(auth.end(), header, header + 8);
  auth.insert(auth.end(), reinterpret_cast<const UINT8*>(&EFI_CERT_TYPE_PKCS7_GUID),
              reinterpret_cast<const UINT8*>(&EFI_CERT_TYPE_PKCS7_GUID) + 16);
  auth.insert(auth.end(), {1, 2, 3, 4, 5});
  auth = Concat(auth, list);
  const std::string image = At(lab, "sha256.efi");
  // Ends at "from " because the database's path is the one thing that differs between the four
  // kinds; the loop appends it and compares the whole output.
  const std::string expected = image +
                               ": allowed\n  signature 1 (O=dxesim,CN=dxesim test signer; SHA-256): trusted by db entry "
                               "1, certificate O=dxesim,CN=dxesim test root, from ";
  for (const std::string& db : {At(lab, "root.der"), At(lab, "root.pem"), s.Put("root.esl", list), s.Put("root.auth", auth)}) {
    SCOPED_TRACE(db);
    const auto o = RunDxesim({"verify", "--db", db, image});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected + db + "\n");
  }
  // Files concatenate in order: the second file's certificate is entry 2.
  const auto o = RunDxesim({"verify", "--db", At(lab, "other.der"), "--db", At(lab, "root.der"), image});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("trusted by db entry 2, certificate O=dxesim,CN=dxesim test root"), std::string::npos) << o.out;
}

TEST(VerifyCommand, RefusesWithTheFailedEntryAndTheRecordedDigest) {
  LAB_OR_SKIP();
  const std::string image = At(lab, "sha256.efi");
  const auto o = RunDxesim({"verify", "--db", At(lab, "other.der"), image});
  EXPECT_EQ(o.status, 1);
  // Only the first line is compared whole; the lines after it carry details that are searched for
  // separately.
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')), image + ": refused (EFI_ACCESS_DENIED)");
  // The text sought stops at the colon, which leaves the wording of the reason after it open.
  EXPECT_NE(o.out.find("  signature 1 (O=dxesim,CN=dxesim test signer; SHA-256): not trusted by db entry 1, "
                       "certificate O=dxesim,CN=dxesim other root, from " + At(lab, "other.der") + ": "),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("  recorded EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED: SHA-512 digest "), std::string::npos) << o.out;
}

// The lab's images are one image signed in several ways, so they share their digest.
std::vector<UINT8> DigestOf(const std::string& image, const char* algorithm) {
  const std::string out = RunDxesim({"digest", "--alg", algorithm, image}).out;
  std::vector<UINT8> digest;
  // The digest command prints the digest in hex before the first space, and each step turns two
  // characters into a byte: "0aff " gives 0x0A, 0xFF. If the command printed nothing, stoi would
  // throw on the empty text, so a failed run does not pass as an empty digest.
  for (size_t i = 0; i + 1 < out.find(' '); i += 2) digest.push_back(std::stoi(out.substr(i, 2), nullptr, 16));
  return digest;
}

TEST(VerifyCommand, JsonHasOneObjectPerImageWithItsExecutionRecords) {
  LAB_OR_SKIP();
  // One image that db trusts and one without a signature: the single refusal sets the exit status
  // to 1, while each image still gets its own object in command-line order.
  const std::string trusted = At(lab, "sbsign.efi"), unsignedImage = PROBE_DRIVER_EFI;
  const auto o = RunDxesim({"verify", "--json", "--db", At(lab, "root.der"), trusted, unsignedImage});
  EXPECT_EQ(o.status, 1) << o.err;
  const auto json = nlohmann::json::parse(o.out);
  ASSERT_EQ(json.size(), 2u);
  // Compared as a whole object, so an allowed image must have exactly these keys and an empty list
  // of records.
  EXPECT_EQ(json[0], nlohmann::json::parse(R"({"image": ")" + trusted +
                                           R"(", "allowed": true, "status": "EFI_SUCCESS", "records": []})"));
  EXPECT_EQ(json[1]["image"], unsignedImage);
  EXPECT_EQ(json[1]["allowed"], false);
  EXPECT_EQ(json[1]["status"], "EFI_ACCESS_DENIED");
  ASSERT_EQ(json[1]["records"].size(), 1u);
  const auto& record = json[1]["records"][0];
  // The value of EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, which the text output spells out by name.
  EXPECT_EQ(record["action"], 1);
  EXPECT_EQ(record["signature_type"], "093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A");  // SHA-512
  EXPECT_EQ(record["signature_data"], sim::HexBytes(DigestOf(unsignedImage, "sha512")));
  const std::string name = record["name"];
  // No --origin is given, so this also pins the default: a file on a GPT partition of a SATA disk.
  // The partition's details between the two checked ends are left open.
  EXPECT_TRUE(name.starts_with("PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,")) << name;
  EXPECT_TRUE(name.ends_with("/\\2\\ProbeDriver.efi")) << name;
  // The two sizes close the sets of keys: one added to an image's object or to a record fails
  // here.
  EXPECT_EQ(json[1].size(), 4u);
  EXPECT_EQ(record.size(), 4u);
}

TEST(VerifyCommand, ADigestInDbxRefusesATrustedSignatureAndNamesTheEntry) {
  LAB_OR_SKIP();
  Scratch s;
  const std::string image = At(lab, "sha384.efi");
  // A SHA-256 digest for an image signed with SHA-384: the match in dbx goes by the digest type of
  // the list there, not by the one the signature uses.
  const std::vector<UINT8> digest = DigestOf(image, "sha256");
  const std::string dbx = s.Put("dbx.esl", OneEntryList(EFI_CERT_SHA256_GUID, digest));
  const auto o = RunDxesim({"verify", "--db", At(lab, "root.der"), "--dbx", dbx, image});
  EXPECT_EQ(o.status, 1);
  // The signature is still reported as trusted, and the refusal comes from dbx alone. The digest
  // appears twice in the last line, first as the one recorded and then as the dbx entry that
  // matched it.
  EXPECT_EQ(o.out, image + ": refused (EFI_ACCESS_DENIED)\n"
                   "  signature 1 (O=dxesim,CN=dxesim test signer; SHA-384): trusted by db entry 1, certificate "
                   "O=dxesim,CN=dxesim test root, from " + At(lab, "root.der") + "\n"
                   "  a signature is trusted, yet the image is refused: its certificate table does not end where its "
                   "directory entry says, or a digest of it is in dbx\n"
                   "  recorded EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND: SHA-256 digest " + sim::HexBytes(digest) +
                   " (dbx entry 1, SHA-256 digest " + sim::HexBytes(digest) + ", from " + dbx + ")\n");
}

TEST(VerifyCommand, AllowsByADigestInDbAndNamesIt) {
  // Needs only the build's own driver, so there is no LAB_OR_SKIP and the test runs without the
  // signing tools.
  Scratch s;
  const std::vector<UINT8> digest = DigestOf(PROBE_DRIVER_EFI, "sha256");
  const std::string db = s.Put("db.esl", OneEntryList(EFI_CERT_SHA256_GUID, digest));
  const auto o = RunDxesim({"verify", "--db", db, PROBE_DRIVER_EFI});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, std::string(PROBE_DRIVER_EFI) + ": allowed\n  no signature the firmware can check\n  its SHA-256 digest " +
                       sim::HexBytes(digest) + " is db entry 1, SHA-256 digest " + sim::HexBytes(digest) + ", from " + db + "\n");
  // Unsigned and in no database: refused.
  EXPECT_EQ(RunDxesim({"verify", PROBE_DRIVER_EFI}).status, 1);
}

TEST(VerifyCommand, EachOriginIsJudgedByItsPolicy) {
  LAB_OR_SKIP();
  const std::string unsignedImage = PROBE_DRIVER_EFI, signedImage = At(lab, "sha256.efi");
  // Only the unsigned image needs a column, since the signed one must be allowed under each
  // origin. "firmware" is the odd one out because its files run without verification.
  const struct {
    const char* origin;
    int unsignedStatus;
  } cases[] = {{"fixed", 1}, {"removable", 1}, {"option-rom", 1}, {"firmware", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto refused = RunDxesim({"verify", "--origin", c.origin, "--db", At(lab, "root.der"), unsignedImage});
    EXPECT_EQ(refused.status, c.unsignedStatus) << refused.out << refused.err;
    const auto allowed = RunDxesim({"verify", "--origin", c.origin, "--db", At(lab, "root.der"), signedImage});
    EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  }
  // The option ROM's record names the card's ROM; the removable disk sits on USB.
  const auto rom = RunDxesim({"verify", "--json", "--origin", "option-rom", unsignedImage});
  // No database is given here, so the unsigned image is refused and leaves a record to take the
  // name from; the records of an allowed image can be empty, as in the JSON test above.
  const std::string romName = nlohmann::json::parse(rom.out)[0]["records"][0]["name"];
  EXPECT_TRUE(romName.starts_with("PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(0x0,")) << romName;
  const auto usb = RunDxesim({"verify", "--json", "--origin", "removable", unsignedImage});
  const std::string usbName = nlohmann::json::parse(usb.out)[0]["records"][0]["name"];
  EXPECT_TRUE(usbName.starts_with("PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/HD(1,GPT,")) << usbName;
  const auto firmware = RunDxesim({"verify", "--origin", "firmware", unsignedImage});
  EXPECT_EQ(firmware.out, unsignedImage + ": allowed\n  a file of a trusted firmware volume: runs without verification\n");
}

TEST(VerifyCommand, EfivarsGivesTheStateAndOptionsAddToOrOverrideIt) {
  LAB_OR_SKIP();
  Scratch s;
  const fs::path efivars = s.dir / "efivars";
  fs::create_directories(efivars);
  // Writes one variable as efivarfs shows it: four attribute bytes, then the data. 0x27 is
  // non-volatile, boot service and runtime access plus time-based authentication. Calling it again
  // with the same name and GUID replaces the file, which is how SecureBoot is switched below.
  auto variable = [&](std::string_view name, const EFI_GUID& guid, const std::vector<UINT8>& data) {
    Write(efivars / dxesim::EfivarsFileName(name, guid), Concat({0x27, 0, 0, 0}, data));
  };
  // Holds the other root only, so an image signed under "root" is refused until --db adds that
  // certificate.
  variable("db", EFI_IMAGE_SECURITY_DATABASE_GUID, dxesim::CertificateList(lab.Certificate("other")));
  variable("SecureBoot", EFI_GLOBAL_VARIABLE, {1});
  // A single 0xFF is no signature list, so reading PK as a database would make the runs below
  // fail.
  variable("PK", EFI_GLOBAL_VARIABLE, {0xFF});                            // ignored
  // The real dbx lives under EFI_IMAGE_SECURITY_DATABASE_GUID. If this one counted, it would
  // forbid the signer's certificate and the run with the added root would not be allowed.
  variable("dbx", EFI_GLOBAL_VARIABLE, dxesim::CertificateList(lab.Certificate("signer")));  // another vendor: ignored
  const std::string image = At(lab, "sha256.efi"), dir = efivars.string();

  EXPECT_EQ(RunDxesim({"verify", "--efivars", dir, image}).status, 1);  // db holds another root
  const auto added = RunDxesim({"verify", "--efivars", dir, "--db", At(lab, "root.der"), image});
  EXPECT_EQ(added.status, 0) << added.out;
  // The certificate from the option is entry 2 because the directory's db comes first and already
  // holds one.
  EXPECT_NE(added.out.find("trusted by db entry 2, certificate O=dxesim,CN=dxesim test root"), std::string::npos);
  // The option wins over the variable, which still says 1; the opposite case, "on" against a
  // variable of 0, follows below.
  EXPECT_EQ(RunDxesim({"verify", "--efivars", dir, "--secure-boot", "off", image}).status, 0);

  variable("SecureBoot", EFI_GLOBAL_VARIABLE, {0});
  const auto off = RunDxesim({"verify", "--efivars", dir, image});
  EXPECT_EQ(off.out, image + ": allowed\n  Secure Boot is off: images run without verification\n");
  EXPECT_EQ(RunDxesim({"verify", "--efivars", dir, "--secure-boot", "on", image}).status, 1);

  variable("SecureBoot", EFI_GLOBAL_VARIABLE, {1});
  // The database still lacks the root, so this is the same setup as the first run, which was
  // refused with 1; audit mode alone turns it into 0.
  variable("AuditMode", EFI_GLOBAL_VARIABLE, {1});
  const auto audit = RunDxesim({"verify", "--json", "--efivars", dir, image});
  EXPECT_EQ(audit.status, 0) << audit.out;
  const auto records = nlohmann::json::parse(audit.out)[0]["records"];
  ASSERT_FALSE(records.empty());
  // 8 is EFI_IMAGE_EXECUTION_INITIALIZED, set on top of the finding: a failed signature, 1,
  // becomes 9, and 9 & 8 is 8. The assertion above keeps the loop from passing on an empty list.
  for (const auto& r : records) EXPECT_NE(r["action"].get<int>() & 8, 0) << r;  // each marked as started anyway
}

TEST(VerifyCommand, AuditModeAllowsWhatItWouldRefuseAndRecordsIt) {
  // With no database and no Secure Boot option, the same unsigned driver is refused in the tests
  // above, so the status 0 is due to --audit-mode.
  const auto o = RunDxesim({"verify", "--audit-mode", PROBE_DRIVER_EFI});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find(": allowed\n  audit mode: allowed whatever the verification finds\n"), std::string::npos);
  // Both flags stand in one record: what the verification found, and that the image was started
  // all the same.
  EXPECT_NE(o.out.find("recorded EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED: SHA-256 digest"),
            std::string::npos)
      << o.out;
}

TEST(VerifyCommand, BadUsageAndUnreadableInputExitTwo) {
  LAB_OR_SKIP();
  Scratch s;
  const std::string image = At(lab, "sha256.efi");
  const std::string notADatabase = s.Put("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  // Carries the proper name and GUID of db but holds only two bytes, fewer than the four of the
  // attributes. It lies directly in s.dir, so that directory serves below both as a --db that is
  // no file and as an efivars directory with a broken variable.
  const std::string shortVariable = (s.dir / dxesim::EfivarsFileName("db", EFI_IMAGE_SECURITY_DATABASE_GUID)).string();
  Write(shortVariable, {1, 2});
  // Apart from the first row, which names no image, each command has one bad argument; the image
  // is the lab's good one except in the last row.
  const std::vector<std::vector<std::string>> cases = {
      {"verify"},
      {"verify", "--origin", "network", image},
      {"verify", "--secure-boot", "maybe", image},
      {"verify", "--db", notADatabase, image},
      {"verify", "--db", s.dir.string(), image},
      {"verify", "--dbx", "/nonexistent/dbx.esl", image},
      {"verify", "--efivars", "/nonexistent", image},
      {"verify", "--efivars", s.dir.string(), image},
      {"verify", "/nonexistent/image.efi"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const auto o = RunDxesim(args);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    // No verdict may be printed before the error is found, so a script reading stdout never sees
    // half a result.
    EXPECT_EQ(o.out, "");
  }
  // The message starts from the path as given on the command line, which tells the user which of
  // several files is at fault.
  EXPECT_NE(RunDxesim({"verify", "--db", notADatabase, image}).err.find(notADatabase + ": neither signature lists"),
            std::string::npos);
}

// The firmware's own images from the target build, signed here: they verify against the
// signing key's certificate and not against another.
TEST(VerifyCommand, SignedTargetImagesVerifyAgainstTheirKeyOnly) {
  // Looks for the tools itself and does not ask the signing lab, because this test makes its own
  // keys and uses nothing of the lab's.
  if (std::system("command -v sbsign >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sbsign or openssl is not installed";
  Scratch s;
  const std::string dir = s.dir.string();
  // Two self-signed certificates made in the same way. Only "mine" signs; "theirs" is the control
  // that shows the verdict depends on the key.
  for (const char* key : {"mine", "theirs"}) {
    // The paths go to the shell in single quotes, so they must not contain one themselves. The
    // tool's output is discarded, which leaves its exit status as the only sign of failure.
    const std::string make = "openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 30 -subj /CN=" +
                             std::string(key) + " -keyout '" + dir + "/" + key + ".key' -out '" + dir + "/" + key +
                             ".pem' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  std::vector<std::string> images;
  for (const auto& entry : fs::directory_iterator(DXE_TARGET_IMAGE_DIR)) {
    if (entry.path().extension() != ".efi") continue;
    // The signed copy keeps the file name but goes to the scratch directory, so the build's own
    // images are left as they are.
    const std::string out = dir + "/" + entry.path().filename().string();
    const std::string sign = "sbsign --key '" + dir + "/mine.key' --cert '" + dir + "/mine.pem' --output '" + out +
                             "' '" + entry.path().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0) << entry.path();
    images.push_back(out);
  }
  // Without a minimum, an empty image directory would leave the loops below with nothing to check.
  ASSERT_GE(images.size(), 4u);  // the four drivers at least
  std::vector<std::string> mine = {"verify", "--db", dir + "/mine.pem"}, theirs = {"verify", "--db", dir + "/theirs.pem"};
  // All images go into one run after the options. Status 0 then covers every one of them, but
  // status 1 only says that at least one was refused, so the refused run also needs the check of
  // each image.
  mine.insert(mine.end(), images.begin(), images.end());
  theirs.insert(theirs.end(), images.begin(), images.end());
  const auto allowed = RunDxesim(mine);
  EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  for (const std::string& image : images) EXPECT_NE(allowed.out.find(image + ": allowed\n"), std::string::npos);
  const auto refused = RunDxesim(theirs);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  for (const std::string& image : images)
    EXPECT_NE(refused.out.find(image + ": refused (EFI_ACCESS_DENIED)\n"), std::string::npos) << refused.out;
}


// The target build of ImageSecurityDriver, run under the CPU emulator, judges as the host build
// does: the same exit status, text and JSON for each case.
TEST(VerifyCommand, TheTargetBuildGivesTheSameVerdictsAsTheHostBuild) {
  LAB_OR_SKIP();
  Scratch s;
  // Forbids the SHA-256 digest of the image used in the third case, so the comparison also covers
  // a signature that is trusted and yet overruled.
  const std::string dbx =
      s.Put("dbx.esl", OneEntryList(EFI_CERT_SHA256_GUID, DigestOf(At(lab, "sha384.efi"), "sha256")));
  // Arguments that follow "verify"; the rows cover trust, refusal, dbx, another origin, audit mode
  // and Secure Boot switched off.
  const std::vector<std::vector<std::string>> cases = {
      {"--db", At(lab, "root.der"), At(lab, "sbsign.efi"), PROBE_DRIVER_EFI},
      {"--db", At(lab, "other.der"), At(lab, "sha256.efi")},
      {"--db", At(lab, "root.pem"), "--dbx", dbx, At(lab, "sha384.efi")},
      {"--origin", "option-rom", PROBE_DRIVER_EFI},
      {"--audit-mode", PROBE_DRIVER_EFI},
      {"--secure-boot", "off", At(lab, "sha256.efi")},
  };
  for (const auto& args : cases) {
    for (const bool json : {false, true}) {
      std::vector<std::string> host = {"verify"};
      if (json) host.push_back("--json");
      host.insert(host.end(), args.begin(), args.end());
      std::vector<std::string> target = host;
      // The target command is a copy of the finished host command with the option put right after
      // "verify", as in verify --images target --json --db ..., so the two runs differ in nothing
      // else.
      target.insert(target.begin() + 1, {"--images", "target"});
      SCOPED_TRACE(target.back() + (json ? " --json" : ""));
      // Both runs get the same paths, so their outputs can be compared whole, with no part masked
      // out.
      const auto h = RunDxesim(host), t = RunDxesim(target);
      EXPECT_EQ(t.status, h.status);
      EXPECT_EQ(t.out, h.out);
      EXPECT_EQ(t.err, h.err);
      // Guards the equality above: two runs that failed in the same way with nothing on stdout
      // would otherwise count as agreement.
      EXPECT_FALSE(h.out.empty());
    }
  }
  // An unknown build name is bad usage and exits with 2, not with a verdict on the image.
  EXPECT_EQ(RunDxesim({"verify", "--images", "none", PROBE_DRIVER_EFI}).status, 2);
}

}  // namespace
