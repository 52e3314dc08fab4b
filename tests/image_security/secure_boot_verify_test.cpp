// The Secure Boot verification handler and its set-up: the policy of each origin, every
// outcome of a verification with audit mode off, the certificate-table walk, audit mode, an
// unreadable dbx, and the allocations of a verification failing one at a time. The crypto
// service is the double: signatures are short strings it answers for by name.
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "image_security/verify/image_verify_state.h"
#include "tests/image_security/crypto_service_double.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/protocol_doubles.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace image_security_test {
namespace {

constexpr EFI_GUID kTrustedVolume = {0x5B000001, 0x2222, 0x4333, {0x84, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kFile = {0x5B0000F1, 0x2222, 0x4333, {0x84, 0, 0, 0, 0, 0, 0, 0xF1}};

// The device part of each path below, up to its file or offset node, matches a device that Prepare
// installs; that is how a path gets its origin. UnclassifiedPath is the exception: no device is
// installed for Pci(9, 0).
DevicePath FixedDiskFile() {
  return DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).File(u"\\EFI\\BOOT\\BOOTX64.EFI").End();
}
// The text form of FixedDiskFile, node by node, as the execution records are expected to name it.
// The two have to change together.
const char16_t kFixedDiskFileText[] = u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\BOOTX64.EFI";
DevicePath UsbDiskFile() { return DevicePath().PciRoot(0).Pci(0x14, 0).Usb(3).File(u"\\EFI\\BOOT\\BOOTX64.EFI").End(); }
DevicePath AddInRom() { return DevicePath().PciRoot(0).Pci(3, 0).Offset(0, 0xFFFF).End(); }
DevicePath FirmwareFile() { return DevicePath().FvVol(kTrustedVolume).FvFile(kFile).End(); }
DevicePath UnclassifiedPath() { return DevicePath().PciRoot(0).Pci(9, 0).End(); }

// The platform the handler runs on: disks, an add-in card, a trusted volume, the crypto
// service, Secure Boot on and audit mode off, empty databases.
class SecureBootTest : public ImageSecurityTest {
 public:
  SecureBootTest() { Prepare(); }

  // Everything the constructor sets up, again on a new boot.
  void Prepare() {
    // On a restart the old boot is already gone when this runs, so no installed protocol still
    // points at the paths cleared here.
    paths_.clear();
    trusted_.clear();
    // A fresh double forgets the calls, hashes, trusts and failures of the previous one, so a test
    // has to configure it after Restart, not before.
    crypto_ = std::make_unique<CryptoServiceDouble>();
    trusted_.push_back(Device(DevicePath().FvVol(kTrustedVolume).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_));
    Device(DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).End(), EFI_BLOCK_IO_PROTOCOL_GUID, &fixedDisk_);
    Device(DevicePath().PciRoot(0).Pci(0x14, 0).Usb(3).End(), EFI_BLOCK_IO_PROTOCOL_GUID, &usbDisk_);
    Device(DevicePath().PciRoot(0).Pci(3, 0).End(), EFI_PCI_IO_PROTOCOL_GUID, &addInCard_);
    // The global borrows the storage of trusted_. The vector must not grow after this line, or the
    // pointer would refer to freed memory.
    gImageSecurity.TrustedFvs = {trusted_.data(), 1, 1};
    Install(CryptoServiceProtocolGuid, crypto_->Interface());
    SetSecureBoot(1);
    SetAuditMode(0);
  }
  void Restart() {
    // The new boot has to come first, since Prepare installs its protocols and variables on
    // whatever boot is current.
    ImageSecurityTest::Restart({});
    Prepare();
  }

  // Installs the device path on a new handle and the second protocol on that same handle, so a
  // lookup that finds the device by its path also finds its interface. The path is stored in
  // paths_ first because the protocol database is given a pointer to it.
  EFI_HANDLE Device(const DevicePath& Path, const EFI_GUID& Protocol, const void* Interface) {
    paths_.push_back(Path);
    const EFI_HANDLE handle = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().Path());
    return Install(Protocol, Interface, handle);
  }
  void SetGlobalByte(std::u16string_view Name, UINT8 Value) {
    const UINT8 data[] = {Value};
    Boot().Variables().SetPlatformVariable(Name, EFI_GLOBAL_VARIABLE, data);
  }
  void SetSecureBoot(UINT8 Value) { SetGlobalByte(u"SecureBoot", Value); }
  void SetAuditMode(UINT8 Value) { SetGlobalByte(u"AuditMode", Value); }
  void SetDatabase(std::u16string_view Name, const Bytes& Data) {
    Boot().Variables().SetPlatformVariable(Name, EFI_IMAGE_SECURITY_DATABASE_GUID, Data);
  }
  void FailReads(std::u16string_view Name, EFI_STATUS Status) {
    Boot().Variables().InjectReadFault(EFI_IMAGE_SECURITY_DATABASE_GUID, Name, Status);
  }
  sim::Pool& Pool() { return Boot().Pool(); }
  EFI_BOOT_SERVICES* BootServices() { return bs(); }

  // The set-up, as the readiness notification runs it.
  void RunSetup() { SecureBootSetup(nullptr, nullptr); }

  // The handler on an exactly sized copy of the image, so that a read past it is caught.
  EFI_STATUS Verify(const DevicePath* Path, const PeImage& Image) {
    // The copy stays in file_ until the next call, so the buffer address given to the double
    // remains valid after this method returns. A null Path is handed on as a null device path,
    // which one test relies on.
    file_ = std::make_unique<UINT8[]>(Image.bytes.size());
    std::memcpy(file_.get(), Image.bytes.data(), Image.bytes.size());
    crypto_->image = file_.get();
    return VerifyImageSignature(0, Path != nullptr ? Path->Path() : nullptr, file_.get(), Image.bytes.size(), TRUE);
  }

  std::vector<ExecutionRecord> Records() {
    return ExecutionRecords(Boot().ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID));
  }
  const UINT8* AuthorizingEntryTable() {
    return static_cast<const UINT8*>(Boot().ConfigTables().Find(AuthorizingEntryTableGuid));
  }
  CryptoServiceDouble& Crypto() { return *crypto_; }

  // The pool holds nothing of the image's beyond the handler registry, the execution table and
  // the authorizing-entry table.
  void ExpectOnlyKeptAllocations() {
    // A table that was not published puts a null pointer in the set. That excuses nothing, since
    // no allocation has a null address.
    const std::set<const void*> kept = {gImageSecurity.Registry.Entries,
                                        Boot().ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID),
                                        Boot().ConfigTables().Find(AuthorizingEntryTableGuid)};
    for (const sim::Allocation& allocation : Boot().ImageAllocations()) {
      EXPECT_TRUE(kept.count(allocation.address) != 0) << allocation.size << " bytes kept";
    }
  }

 private:
  Fv2Double fv_;
  BlockIoDouble fixedDisk_{false};
  BlockIoDouble usbDisk_{true};
  PciIoDouble addInCard_{EFI_PCI_IO_ATTRIBUTE_MEMORY};
  // A deque leaves its existing elements in place when it grows, so the path pointers already
  // handed to the protocol database stay valid while more devices are added.
  std::deque<DevicePath> paths_;
  std::vector<EFI_HANDLE> trusted_;
  std::unique_ptr<CryptoServiceDouble> crypto_;
  std::unique_ptr<UINT8[]> file_;
};

const DevicePath kFixedDisk = FixedDiskFile();

PeImage Unsigned() { return BuildPeImage({}); }
// Makes one PKCS signed-data entry of each string, in order. The table is padded: "signed by CA"
// takes 8 header bytes and 12 of data, 20 in all, and fills 24.
PeImage SignedBy(std::vector<std::string> Signatures) {
  std::vector<CertificateSpec> entries;
  for (std::string& signature : Signatures) entries.push_back({std::move(signature)});
  return SignedImage(entries);
}

// db trusts "signed by CA" through the certificate "CA"; dbx holds one other certificate.
void TrustCa(SecureBootTest& Test) {
  Test.SetDatabase(u"db", SignatureList(EFI_CERT_X509_GUID, {BytesOf("CA")}));
  Test.SetDatabase(u"dbx", SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")}));
  Test.Crypto().trusts.insert({"signed by CA", "CA"});
}

Bytes DigestList(const EFI_GUID& Type, const Bytes& Digest) { return SignatureList(Type, {Digest}); }

TEST_F(SecureBootTest, SetupReadsTheStateAndRegistersTheHandlerEachTime) {
  SetSecureBoot(0);
  // A value other than the default, so that the loop below shows set-up writing the slot and not
  // merely leaving it alone.
  gImageSecurity.OriginPolicyTable[PolicySlotFixedMedia] = 0;
  RunSetup();
  EXPECT_EQ(gImageSecurity.SecureBootEnabled, 0);
  EXPECT_EQ(gImageSecurity.CryptoService, Crypto().Interface());
  for (UINT8 policy : gImageSecurity.OriginPolicyTable) EXPECT_EQ(policy, PolicyVerifyAccessDenied);
  ASSERT_EQ(gImageSecurity.Registry.Count, 1u);
  EXPECT_EQ(gImageSecurity.Registry.Entries[0].OperationMask, 0x80000001u);
  EXPECT_EQ(gImageSecurity.Registry.Entries[0].Handler, &VerifyImageSignature);

  // SecureBoot unreadable counts as on; a missing crypto service is remembered as none.
  Boot().Variables().InjectReadFault(EFI_GLOBAL_VARIABLE, u"SecureBoot", EFI_DEVICE_ERROR);
  Restart();
  Boot().Variables().InjectReadFault(EFI_GLOBAL_VARIABLE, u"SecureBoot", EFI_NOT_FOUND);
  // The service has to be removed before set-up runs, because set-up is what looks it up and
  // stores the pointer.
  ASSERT_EQ(Boot().Protocols().UninstallProtocolInterface(Boot().Protocols().HandlesWith(CryptoServiceProtocolGuid)[0],
                                                          &CryptoServiceProtocolGuid, Crypto().Interface()),
            EFI_SUCCESS);
  RunSetup();
  // Set-up does not check for an earlier registration, so a second run on the same boot adds a
  // second registry entry, hence the count of 2 below.
  RunSetup();
  EXPECT_EQ(gImageSecurity.SecureBootEnabled, 1);
  EXPECT_EQ(gImageSecurity.CryptoService, nullptr);
  EXPECT_EQ(gImageSecurity.Registry.Count, 2u);
  ExpectOnlyKeptAllocations();  // no variable buffer is left behind
}

// The policy of each origin, and what a refusal then is. Every image here is unsigned and
// listed nowhere, so that a verified one is refused.
struct PolicyCase {
  const char* name;
  std::function<DevicePath()> path;
  OriginPolicySlot slot;  // PolicySlotCount: no slot for the origin
  UINT8 policy;
  EFI_STATUS status;
  UINT32 recorded;  // the one record's action; 0: nothing recorded
};

class PolicyTest : public SecureBootTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTest, DecidesByTheOriginsPolicy) {
  RunSetup();
  // The policy is written after RunSetup because set-up resets every slot to its default.
  // PolicySlotCount is the number past the last slot and so must not be used as an index.
  if (GetParam().slot != PolicySlotCount) gImageSecurity.OriginPolicyTable[GetParam().slot] = GetParam().policy;
  const DevicePath path = GetParam().path();
  EXPECT_EQ(Verify(&path, Unsigned()), GetParam().status);
  const std::vector<ExecutionRecord> records = Records();
  if (GetParam().recorded == 0) {
    EXPECT_TRUE(records.empty());
  } else {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, GetParam().recorded);
    // The record holds the device path whole, including its end node, so it can be compared byte
    // for byte with the path presented.
    EXPECT_EQ(records[0].path, path.Bytes());
  }
  // Action 1 is the only outcome in the table that comes from a verification, and an unsigned
  // image cannot be verified without hashing it. The other rows must leave the list of hashes
  // empty.
  if (GetParam().recorded != 1) EXPECT_TRUE(Crypto().hashes.empty());  // decided without verifying
}

// Policies 3, 4 and 9 all verify and differ at most in the status of a refusal: 3 gives
// EFI_SECURITY_VIOLATION. Policies 1, 2 and 5 refuse without verifying and record action 13, and
// policy 0 passes without a record. The rows with PolicySlotCount change no slot, so their result
// comes from the origin alone.
const PolicyCase kPolicyCases[] = {
    {"FirmwareRunsUnverified", FirmwareFile, PolicySlotCount, 0, EFI_SUCCESS, 0},
    {"FixedMediaVerified", FixedDiskFile, PolicySlotFixedMedia, 4, EFI_ACCESS_DENIED, 1},
    {"RemovableMediaVerified", UsbDiskFile, PolicySlotRemovableMedia, 4, EFI_ACCESS_DENIED, 1},
    {"OptionRomVerified", AddInRom, PolicySlotOptionRom, 4, EFI_ACCESS_DENIED, 1},
    {"UnclassifiedVerified", UnclassifiedPath, PolicySlotCount, 0, EFI_ACCESS_DENIED, 1},
    {"PolicyZeroRunsUnverified", FixedDiskFile, PolicySlotFixedMedia, 0, EFI_SUCCESS, 0},
    {"PolicyOneRefusesUnverified", UsbDiskFile, PolicySlotRemovableMedia, 1, EFI_ACCESS_DENIED, 13},
    {"PolicyTwoFailsClosed", AddInRom, PolicySlotOptionRom, 2, EFI_ACCESS_DENIED, 13},
    {"PolicyThreeRefusesAsAViolation", FixedDiskFile, PolicySlotFixedMedia, 3, EFI_SECURITY_VIOLATION, 1},
    {"PolicyFiveFailsClosed", FixedDiskFile, PolicySlotFixedMedia, 5, EFI_ACCESS_DENIED, 13},
    {"OtherPolicyVerifiesAndDenies", FixedDiskFile, PolicySlotFixedMedia, 9, EFI_ACCESS_DENIED, 1},
};

INSTANTIATE_TEST_SUITE_P(Origins, PolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureBootTest, PassesEverythingWhileSecureBootAndAuditModeAreOff) {
  // SecureBoot has to be written before RunSetup, which copies it into gImageSecurity. The
  // unsigned image would be refused if verified, so success together with no crypto calls shows
  // that the handler returned early.
  SetSecureBoot(0);
  RunSetup();
  EXPECT_EQ(Verify(&kFixedDisk, Unsigned()), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Crypto().calls.empty());
}

TEST_F(SecureBootTest, WithoutTheCryptoServiceRefusesWithAPolicyRecord) {
  RunSetup();
  // Clearing the pointer after set-up leaves the same state as a set-up that found no service.
  gImageSecurity.CryptoService = nullptr;
  EXPECT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_ACCESS_DENIED);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, 13u);
  EXPECT_EQ(records[0].name, kFixedDiskFileText);
  EXPECT_TRUE(records[0].signature.empty());
  ExpectOnlyKeptAllocations();
}

TEST_F(SecureBootTest, WithoutAFileBufferIsAnInvalidParameter) {
  RunSetup();
  // A null buffer is reported as a caller's error and not as a verdict, so the status is neither
  // of the two refusals a policy can give.
  EXPECT_EQ(VerifyImageSignature(0, kFixedDisk.Path(), nullptr, 0, TRUE), EFI_INVALID_PARAMETER);
  ExpectOnlyKeptAllocations();
}

// Images whose headers fail: refused, nothing recorded, nothing asked.
TEST_F(SecureBootTest, ImageWhoseHeadersFailIsRefusedWithoutARecord) {
  RunSetup();
  // With this policy a refusal is EFI_SECURITY_VIOLATION, which shows that a malformed image is
  // refused with the status of its origin's policy and not with a fixed EFI_ACCESS_DENIED.
  gImageSecurity.OriginPolicyTable[PolicySlotFixedMedia] = PolicyVerifySecurityViolation;
  PeImage broken = SignedBy({"signed by CA"});
  broken.Put<UINT32>(broken.pe, 0x1234);  // no PE signature
  EXPECT_EQ(Verify(&kFixedDisk, broken), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Verify(&kFixedDisk, BuildTerseImage({})), EFI_SECURITY_VIOLATION);  // passes the header check only
  PeImage truncated = Unsigned();
  // Cut to 256 bytes, the image no longer holds what its headers describe. Verify allocates
  // exactly that many bytes, so a read based on the headers alone would leave the buffer.
  truncated.bytes.resize(0x100);
  EXPECT_EQ(Verify(&kFixedDisk, truncated), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Crypto().calls.empty());
  EXPECT_TRUE(Crypto().hashes.empty());
}

TEST_F(SecureBootTest, SignatureTrustedByDbAllowsTheImageAndPublishesItsEntry) {
  RunSetup();
  TrustCa(*this);
  ASSERT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
  // This is the full sequence for one signature: 6 asks for its digest algorithm, 12 asks about
  // dbx, 1 asks about db and 0 releases what the service holds for it. The other tests read their
  // code lists the same way.
  EXPECT_EQ(Crypto().Codes(), (std::vector<UINT8>{6, 12, 1, 0}));
  const Pkcs7Call& release = Crypto().calls.back();
  EXPECT_EQ(release.queryClass, 0u);
  EXPECT_EQ(release.signedData, "signed by CA");
  EXPECT_FALSE(release.entryGiven);
  EXPECT_FALSE(release.bufferGiven);
  EXPECT_FALSE(release.sizeGiven);
  // The signature's digest, then the dbx lookups of the others: dbx lists none of them.
  ASSERT_GE(Crypto().hashes.size(), 1u);
  // Call 1 is the dbx question, and it must already carry the image's digest. Building the image a
  // second time gives the same bytes, so the expected digest can be taken from a new copy.
  EXPECT_EQ(Crypto().calls[1].digestIn, AuthenticodeDigestOf(SignedBy({"signed by CA"}), EVP_sha256()));

  const UINT8* table = AuthorizingEntryTable();
  ASSERT_NE(table, nullptr);
  UINT32 offset = 0, size = 0;
  std::memcpy(&offset, table, 4);
  std::memcpy(&size, table + 4, 4);
  // The list's header is 28 bytes: a 16-byte type and three 4-byte sizes. The entry behind it is a
  // 16-byte owner and the 2 bytes of "CA", so 18.
  EXPECT_EQ(offset, 28u);
  EXPECT_EQ(size, 18u);
  // Were the offset kept, a later image allowed by its digest alone could be published with this
  // image's certificate.
  EXPECT_EQ(gImageSecurity.VerifyState.AuthorizingEntryOffset, 0u);  // forgotten for the next image
  ExpectOnlyKeptAllocations();

  // A second allowed image rewrites the same table.
  SetDatabase(u"db", Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("other")}),
                             SignatureList(EFI_CERT_X509_GUID, {BytesOf("CA")})}));
  ASSERT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_SUCCESS);
  // The same address as before: the installed table is updated in place, so a second allowed image
  // adds no allocation.
  EXPECT_EQ(AuthorizingEntryTable(), table);
  std::memcpy(&offset, table, 4);
  // The first list is 28 header bytes, a 16-byte owner and the 5 bytes of "other", 49 in all. The
  // offset counts from the start of db, not from the start of the matching list, so it is 77.
  EXPECT_EQ(offset, 49u + 28u);  // behind a first list of 49 bytes
}

TEST_F(SecureBootTest, DigestInDbAllowsAnUnsignedImage) {
  RunSetup();
  const PeImage image = Unsigned();
  // An unsigned image has no certificate table to walk, so only the digest comparison can allow
  // it. SHA-384 is the second digest tried, which also shows that a miss on SHA-256 does not end
  // the search.
  SetDatabase(u"db", DigestList(EFI_CERT_SHA384_GUID, AuthenticodeDigestOf(image, EVP_sha384())));
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(AuthorizingEntryTable(), nullptr);  // no certificate trusted it
}

TEST_F(SecureBootTest, AnythingElseIsRefusedWithItsSha512Digest) {
  RunSetup();
  TrustCa(*this);
  const PeImage image = SignedBy({"signed by someone else"});
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_ACCESS_DENIED);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  // No signature and no digest matched, so the record carries the last digest computed, which is
  // SHA-512.
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  EXPECT_EQ(records[0].name, kFixedDiskFileText);
  EXPECT_TRUE(GuidEquals(ListType(records[0].signature), EFI_CERT_SHA512_GUID));
  EXPECT_EQ(ListEntryData(records[0].signature), AuthenticodeDigestOf(image, EVP_sha512()));
  EXPECT_EQ(AuthorizingEntryTable(), nullptr);
  ExpectOnlyKeptAllocations();
}

TEST_F(SecureBootTest, SignatureForbiddenByDbxIsRefusedAtOnceWithItsDigest) {
  RunSetup();
  TrustCa(*this);
  Crypto().forbids.insert({"signed by CA", "revoked"});
  // Without this the signature would use SHA-256. Choosing SHA-384 shows that the record takes the
  // digest of the forbidden signature and not the first or last one of the digest loop.
  Crypto().algorithm["signed by CA"] = DigestSha384;
  const PeImage image = SignedBy({"signed by CA", "second signature"});
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_ACCESS_DENIED);
  // Neither db, nor the second signature, nor the release of the first is asked.
  EXPECT_EQ(Crypto().Codes(), (std::vector<UINT8>{6, 12}));
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_TRUE(GuidEquals(ListType(records[0].signature), EFI_CERT_SHA384_GUID));
  EXPECT_EQ(ListEntryData(records[0].signature), AuthenticodeDigestOf(image, EVP_sha384()));
}

// Each digest of the loop, in dbx, refuses even an image its signature trusts.
struct DbxDigestCase {
  const char* name;
  const EFI_GUID* type;
  const EVP_MD* (*md)();
};

class DbxDigestTest : public SecureBootTest, public ::testing::WithParamInterface<DbxDigestCase> {};

TEST_P(DbxDigestTest, DigestInDbxRefusesWithThatDigest) {
  RunSetup();
  TrustCa(*this);
  const PeImage image = SignedBy({"signed by CA"});
  // The digest leaves out the certificate table and its directory entry, so it depends on the
  // image's contents and not on who signed it.
  const Bytes digest = AuthenticodeDigestOf(image, GetParam().md());
  // The digest list stands second, behind a certificate list with entries of another size, so the
  // lookup has to step over a whole list to reach it.
  SetDatabase(u"dbx",
              Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")}), DigestList(*GetParam().type, digest)}));
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_ACCESS_DENIED);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_TRUE(GuidEquals(ListType(records[0].signature), *GetParam().type));
  EXPECT_EQ(ListEntryData(records[0].signature), digest);
  EXPECT_EQ(AuthorizingEntryTable(), nullptr);
}

const DbxDigestCase kDbxDigestCases[] = {
    {"Sha256", &EFI_CERT_SHA256_GUID, EVP_sha256},
    {"Sha384", &EFI_CERT_SHA384_GUID, EVP_sha384},
    {"Sha512", &EFI_CERT_SHA512_GUID, EVP_sha512},
};

INSTANTIATE_TEST_SUITE_P(Digests, DbxDigestTest, ::testing::ValuesIn(kDbxDigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureBootTest, DigestsThatCanChangeNothingAreNotComputed) {
  RunSetup();
  TrustCa(*this);
  // Trusted by its signature, audit mode off, dbx without digest lists: only the signature's
  // own digest is computed.
  ASSERT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_SUCCESS);
  // A signature has already allowed the image, and a dbx without digest lists cannot overturn
  // that, so the SHA-384 and SHA-512 digests are skipped.
  ASSERT_EQ(Crypto().hashes.size(), 1u);
  EXPECT_TRUE(GuidEquals(Crypto().hashes[0].algorithm, EFI_HASH_ALGORITHM_SHA256_GUID));

  // A dbx that lists SHA-512 digests (not this one) has that digest looked up.
  Crypto().hashes.clear();
  SetDatabase(u"dbx", Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")}),
                              DigestList(EFI_CERT_SHA512_GUID, Bytes(64, 0x55))}));
  ASSERT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_SUCCESS);
  // Only the digest type that dbx lists is added: SHA-256 for the signature, then SHA-512. SHA-384
  // is still skipped.
  ASSERT_EQ(Crypto().hashes.size(), 2u);
  EXPECT_TRUE(GuidEquals(Crypto().hashes[1].algorithm, EFI_HASH_ALGORITHM_SHA512_GUID));

  // An image not trusted by a signature has every digest computed.
  Crypto().hashes.clear();
  SetDatabase(u"db", DigestList(EFI_CERT_SHA256_GUID, AuthenticodeDigestOf(Unsigned(), EVP_sha256())));
  ASSERT_EQ(Verify(&kFixedDisk, Unsigned()), EFI_SUCCESS);
  // The SHA-256 digest already matches db, yet the loop goes on through SHA-384 and SHA-512, since
  // a later digest may still be found in dbx.
  EXPECT_EQ(Crypto().hashes.size(), 3u);
}

TEST_F(SecureBootTest, DbxThatCannotBeReadRefusesEveryVerifiedImage) {
  RunSetup();
  TrustCa(*this);
  FailReads(u"dbx", EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_ACCESS_DENIED);
  PeImageSpec other;
  other.imageBase = 0x10000;  // not the signed image less its signature, whose digest is recorded already
  const PeImage unsignedImage = BuildPeImage(other);
  // The image is listed in db by its digest, so only the unreadable dbx can be the reason for
  // refusing it.
  SetDatabase(u"db", DigestList(EFI_CERT_SHA256_GUID, AuthenticodeDigestOf(unsignedImage, EVP_sha256())));
  EXPECT_EQ(Verify(&kFixedDisk, unsignedImage), EFI_ACCESS_DENIED);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  // An unreadable dbx is treated as if it listed everything, so the action is "found" and not
  // "failed". For the unsigned image that already holds for the first digest of the loop, hence
  // SHA-256 in the second record.
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_EQ(records[1].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_TRUE(GuidEquals(ListType(records[1].signature), EFI_CERT_SHA256_GUID));

  // An absent dbx forbids nothing.
  FailReads(u"dbx", EFI_NOT_FOUND);
  // db is put back because the unsigned image's digest list replaced the certificate "CA" above.
  SetDatabase(u"db", SignatureList(EFI_CERT_X509_GUID, {BytesOf("CA")}));
  EXPECT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_SUCCESS);
}

TEST_F(SecureBootTest, RevokedCertificateHashPassesASignatureTimeStampedBeforeItsRevocation) {
  RunSetup();
  TrustCa(*this);
  // The entry is a 32-byte hash followed by a 16-byte EFI_TIME, 48 bytes in all. The time,
  // 2020-09-13 12:26:40, is 1600000000 in seconds since 1970 when read as UTC.
  const Bytes entry = CertificateHashEntry(Bytes(32, 0x7B), Time(2020, 9, 13, 12, 26, 40));
  SetDatabase(u"dbx", SignatureList(EFI_CERT_X509_SHA256_GUID, {entry}));
  // The double matches on the data of the database entry, so the forbidding "certificate" here is
  // all 48 bytes, the revocation time included.
  Crypto().forbids.insert({"signed by CA", std::string(entry.begin(), entry.end())});
  EXPECT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_ACCESS_DENIED);  // no dbt

  SetDatabase(u"dbt", SignatureList(EFI_CERT_X509_GUID, {BytesOf("TSA")}));
  Crypto().timeStamps[{"signed by CA", "TSA"}] = 1600000000 - 1;
  EXPECT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_SUCCESS);
  // The time stamp has to lie strictly before the revocation: 1599999999 passed above, while
  // 1600000000, the same second, is refused.
  Crypto().timeStamps[{"signed by CA", "TSA"}] = 1600000000;
  EXPECT_EQ(Verify(&kFixedDisk, SignedBy({"signed by CA"})), EFI_ACCESS_DENIED);
}

// The certificate table's walk: which entries count, and a table the walk does not end exactly.
struct WalkCase {
  const char* name;
  std::function<PeImage()> image;
  EFI_STATUS status;
  std::vector<UINT8> codes;
};

class CertificateWalkTest : public SecureBootTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(CertificateWalkTest, WalksTheTable) {
  RunSetup();
  TrustCa(*this);
  // Fails only the digest-algorithm question, and only for one signature. Returning nullopt leaves
  // every other call to the double's usual answers.
  Crypto().override = [](const Pkcs7Call& call) -> std::optional<EFI_STATUS> {
    if (call.code == Pkcs7QueryDigestAlgorithm && call.signedData == "unparsable") return EFI_UNSUPPORTED;
    return std::nullopt;
  };
  EXPECT_EQ(Verify(&kFixedDisk, GetParam().image()), GetParam().status);
  EXPECT_EQ(Crypto().Codes(), GetParam().codes);
  ExpectOnlyKeptAllocations();
}

// Takes the table as raw bytes, so a case can attach one that SignedImage, which always pads,
// could not produce.
PeImage WithTable(const Bytes& Table) {
  PeImage image = BuildPeImage({});
  AttachCertificateTable(image, Table);
  return image;
}

const WalkCase kWalkCases[] = {
    {"SecondSignatureTrusted",
     [] {
       // A signature that db does not trust is released before the next is examined, so the full
       // sequence of four calls appears twice.
       return SignedBy({"untrusted", "signed by CA"});
     },
     EFI_SUCCESS,
     {6, 12, 1, 0, 6, 12, 1, 0}},
    {"FirstTrustedSecondNotAskedOfDb",
     [] {
       // Once an image is trusted, a later signature is still checked against dbx, because a
       // forbidden one would refuse the image. Only the db question, code 1, is left out.
       return SignedBy({"signed by CA", "untrusted"});
     },
     EFI_SUCCESS,
     {6, 12, 1, 0, 6, 12, 0}},
    {"GuidCertificateOfPkcs7",
     [] {
       // The certificate type GUID lengthens this entry's header from 8 to 24 bytes, so the
       // signature starts 16 bytes later than in a plain PKCS entry.
       return SignedImage({{"signed by CA", WIN_CERT_TYPE_EFI_GUID}});
     },
     EFI_SUCCESS,
     {6, 12, 1, 0}},
    {"GuidCertificateOfAnotherTypeSkipped",
     [] {
       // The first entry carries the same text as a trusted signature but another certificate
       // type. The single sequence of calls shows that it was never given to the service.
       return SignedImage({{"signed by CA", WIN_CERT_TYPE_EFI_GUID, EFI_CERT_X509_GUID}, {"signed by CA"}});
     },
     EFI_SUCCESS,
     {6, 12, 1, 0}},
    {"OtherCertificateTypeSkipped",
     [] {
       return SignedImage({{"raw key", WIN_CERT_TYPE_EFI_PKCS115}, {"signed by CA"}});
     },
     EFI_SUCCESS,
     {6, 12, 1, 0}},
    {"SignatureWithoutADigestPassedOver",
     [] {
       // The first 6 is the failed question about "unparsable". It is followed neither by a
       // database question nor by a release; the walk goes straight on to the next entry.
       return SignedBy({"unparsable", "signed by CA"});
     },
     EFI_SUCCESS,
     {6, 6, 12, 1, 0}},
    // The last entry's length is not a multiple of 8 and the table is not padded: the walk
    // steps beyond the table's end, and no signature is taken for the image.
    {"UnpaddedLastEntry",
     [] { return WithTable(CertificateTable({{"signed by CA"}}, false)); },
     EFI_ACCESS_DENIED,
     {6, 12, 1, 0}},
    {"EntryLongerThanTheTable",
     [] {
       // Both entries fill 24 bytes, so the table has 48, but the second states a length of
       // 0x1000. It is not given to the service, and the trust won by the first is dropped because
       // the walk did not end at the table's end.
       return WithTable(CertificateTable(
           {{"signed by CA"}, {"untrusted", WIN_CERT_TYPE_PKCS_SIGNED_DATA, EFI_CERT_TYPE_PKCS7_GUID, 0x1000}}));
     },
     EFI_ACCESS_DENIED,
     {6, 12, 1, 0}},
    {"Pkcs7EntryWithoutData",
     [] {
       // The first entry states a length of 8, its header alone. The 8 zero bytes behind it make
       // the table 16 bytes long, so this is not the same case as a table of only a header.
       return WithTable(Concat({CertificateTable({{"", WIN_CERT_TYPE_PKCS_SIGNED_DATA}}), Bytes(8, 0)}));
     },
     EFI_ACCESS_DENIED,
     {}},
    {"TableOfOnlyAHeader", [] { return WithTable(Bytes(8, 0)); }, EFI_ACCESS_DENIED, {}},
};

INSTANTIATE_TEST_SUITE_P(Tables, CertificateWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureBootTest, UnpaddedTableIsStillAllowedByADigestInDb) {
  RunSetup();
  TrustCa(*this);
  // The entry is 20 bytes and so is the table. The walk rounds the step up to 24 and passes the
  // end, which discards the signature's trust. The digest comparison does not depend on the walk
  // and still allows the image.
  const PeImage image = WithTable(CertificateTable({{"signed by CA"}}, false));
  SetDatabase(u"db", Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("CA")}),
                             DigestList(EFI_CERT_SHA512_GUID, AuthenticodeDigestOf(image, EVP_sha512()))}));
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_SUCCESS);
}

TEST_F(SecureBootTest, DigestThatCannotBeComputedRefusesTheImage) {
  RunSetup();
  TrustCa(*this);
  const PeImage image = Unsigned();
  SetDatabase(u"db", DigestList(EFI_CERT_SHA256_GUID, AuthenticodeDigestOf(image, EVP_sha256())));
  Crypto().hashFailure = EFI_DEVICE_ERROR;
  // The index counts from 0, so SHA-256 succeeds and matches db before SHA-384 fails. The image is
  // refused all the same, and two hashes show that SHA-512 is not tried afterwards.
  Crypto().hashFailsAt = 1;  // the SHA-384 digest
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_ACCESS_DENIED);
  EXPECT_EQ(Crypto().hashes.size(), 2u);
  EXPECT_TRUE(Records().empty());
}

TEST_F(SecureBootTest, DigestWhoseComputationFailedForASignatureIsComputedAgain) {
  // The signature's SHA-256 digest cannot be had, so the signature is passed over; the digest
  // loop must not take the zeros left in its place for the image's SHA-256 digest.
  RunSetup();
  const PeImage image = SignedBy({"signed by someone"});
  SetDatabase(u"dbx", DigestList(EFI_CERT_SHA256_GUID, AuthenticodeDigestOf(image, EVP_sha256())));
  // With the SHA-384 digest in db, a lookup of zeros would miss dbx and the image would be
  // allowed. Only a SHA-256 digest computed anew can refuse it.
  SetDatabase(u"db", DigestList(EFI_CERT_SHA384_GUID, AuthenticodeDigestOf(image, EVP_sha384())));
  Crypto().hashFailure = EFI_DEVICE_ERROR;
  Crypto().hashFailsAt = 0;
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_ACCESS_DENIED);
  // The failed computation for the signature, then the repeated one in the digest loop. The match
  // in dbx ends the loop there, so SHA-384 is never reached.
  ASSERT_EQ(Crypto().hashes.size(), 2u);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_EQ(ListEntryData(records[0].signature), AuthenticodeDigestOf(image, EVP_sha256()));
}

TEST_F(SecureBootTest, AuditModeAllowsAndRecordsEachSignaturesCertificatesAndEveryDigest) {
  // Secure Boot is off here, so audit mode alone has to be enough to start a verification.
  SetSecureBoot(0);
  SetAuditMode(1);
  RunSetup();
  TrustCa(*this);
  Crypto().failedCertificates["signed by CA"] = {"intermediate"};
  Crypto().passedCertificates["signed by CA"] = {"signer", "CA"};
  const PeImage image = SignedBy({"signed by CA"});
  ASSERT_EQ(Verify(&kFixedDisk, image), EFI_SUCCESS);
  // The two certificate sets are asked for after the database questions and before the release: 18
  // returns the certificates that failed and 17 those that passed.
  EXPECT_EQ(Crypto().Codes(), (std::vector<UINT8>{6, 12, 1, 18, 17, 0}));
  for (const Pkcs7Call& call : Crypto().calls) {
    if (call.code != 17 && call.code != 18) continue;
    EXPECT_EQ(call.queryClass, 3u);
    EXPECT_FALSE(call.entryGiven);
    EXPECT_EQ(call.bufferIn, nullptr);
    EXPECT_EQ(call.sizeIn, 0u);
  }
  const std::vector<ExecutionRecord> records = Records();
  // One failed certificate, two that passed and three digests. Action 9 is "failed", 1, and action
  // 10 is "passed", 2, each with the value 8 for a started image added.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].action, 9u);
  EXPECT_EQ(ListEntryData(records[0].signature), BytesOf("intermediate"));
  EXPECT_EQ(records[1].action, 10u);
  EXPECT_EQ(ListEntryData(records[1].signature), BytesOf("signer"));
  EXPECT_EQ(records[2].action, 10u);
  EXPECT_EQ(ListEntryData(records[2].signature), BytesOf("CA"));
  // The digests: not listed, so signature failure each, with the image started.
  const EFI_GUID* types[] = {&EFI_CERT_SHA256_GUID, &EFI_CERT_SHA384_GUID, &EFI_CERT_SHA512_GUID};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[3 + i].action, 9u);
    EXPECT_TRUE(GuidEquals(ListType(records[3 + i].signature), *types[i]));
  }
  EXPECT_EQ(ListEntryData(records[5].signature), AuthenticodeDigestOf(image, EVP_sha512()));
  ExpectOnlyKeptAllocations();
}

TEST_F(SecureBootTest, AuditModeRecordsWhatWouldHaveRefused) {
  SetAuditMode(1);
  RunSetup();
  TrustCa(*this);
  // If audit mode did not override the verdict, this policy would show up as
  // EFI_SECURITY_VIOLATION.
  gImageSecurity.OriginPolicyTable[PolicySlotFixedMedia] = PolicyVerifySecurityViolation;
  Crypto().forbids.insert({"signed by CA", "revoked"});
  Crypto().failedCertificates["signed by CA"] = {"signer"};
  const PeImage image = SignedBy({"signed by CA"});
  const Bytes sha256 = AuthenticodeDigestOf(image, EVP_sha256());
  SetDatabase(u"dbx", Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")}),
                              DigestList(EFI_CERT_SHA256_GUID, sha256)}));
  ASSERT_EQ(Verify(&kFixedDisk, image), EFI_SUCCESS);
  // Forbidden, the walk goes on: no db question, the sets, the release.
  EXPECT_EQ(Crypto().Codes(), (std::vector<UINT8>{6, 12, 18, 17, 0}));
  const std::vector<ExecutionRecord> records = Records();
  // One failed certificate and three digests. No passed certificates were given to the double, so
  // set 17 is asked for but adds no record.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].action, 9u);   // set 18
  // Action 12 is "found", 4, plus 8. Unlike outside audit mode, a digest found in dbx does not end
  // the loop, and the SHA-384 and SHA-512 records follow it.
  EXPECT_EQ(records[1].action, 12u);  // the SHA-256 digest, found in dbx
  EXPECT_EQ(ListEntryData(records[1].signature), sha256);
  EXPECT_EQ(records[2].action, 9u);
  EXPECT_EQ(records[3].action, 9u);  // SHA-512; the final record repeats it and is not added

  // A malformed image is allowed and nothing is recorded for it.
  PeImage broken = image;
  broken.Put<UINT32>(broken.pe, 0);
  EXPECT_EQ(Verify(&kFixedDisk, broken), EFI_SUCCESS);
  EXPECT_EQ(Records().size(), 4u);
  // Policy 1 is still refused.
  gImageSecurity.OriginPolicyTable[PolicySlotFixedMedia] = PolicyRefuseUnverified;
  // This policy decides before any verification, so audit mode has no verdict to override.
  EXPECT_EQ(Verify(&kFixedDisk, image), EFI_ACCESS_DENIED);
}

TEST_F(SecureBootTest, WithoutAPathIsVerifiedAndRecordsNothing) {
  RunSetup();
  TrustCa(*this);
  // Without a path there is no origin to look up, and the image is verified like one of an
  // unclassified origin. The refusal leaves no record.
  EXPECT_EQ(Verify(nullptr, Unsigned()), EFI_ACCESS_DENIED);
  EXPECT_EQ(Verify(nullptr, SignedBy({"signed by CA"})), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
}

// Every allocation of a verification failing in turn: never an image allowed that is refused
// without the failure, never a crash, and nothing kept beyond the tables.
struct SweepCase {
  const char* name;
  UINT8 auditMode;
  std::function<PeImage()> image;
};

class AllocationSweepTest : public SecureBootTest, public ::testing::WithParamInterface<SweepCase> {
 protected:
  EFI_STATUS Run(UINT64 FailAt) {
    // Each run needs a new boot, because records and tables left by the run before would change
    // both the allocations made and the number of records.
    Restart();
    SetAuditMode(GetParam().auditMode);
    RunSetup();
    TrustCa(*this);
    SetDatabase(u"dbx", Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")}),
                                DigestList(EFI_CERT_SHA512_GUID, Bytes(64, 0x55))}));
    SetDatabase(u"dbt", SignatureList(EFI_CERT_X509_GUID, {BytesOf("TSA")}));
    Crypto().failedCertificates["signed by CA"] = {"intermediate"};
    Crypto().passedCertificates["signed by CA"] = {"CA"};
    // The checkpoint is taken and the failure armed after all set-up, so that n counts only the
    // requests of the verification itself.
    const UINT64 start = Pool().Checkpoint();
    if (FailAt != 0) Pool().FailNth(FailAt);
    const EFI_STATUS status = Verify(&kFixedDisk, GetParam().image());
    requests_ = Pool().Checkpoint() - start;
    return status;
  }
  UINT64 requests_ = 0;
};

TEST_P(AllocationSweepTest, EachFailureRefusesOrFollowsTheVerdict) {
  // The run without a failure gives the verdict, the number of records and the number of requests
  // against which every later run is measured.
  const EFI_STATUS verdict = Run(0);
  const size_t records = Records().size();
  const UINT64 requests = requests_;
  ASSERT_GT(requests, 3u);
  for (UINT64 n = 1; n <= requests; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    const EFI_STATUS status = Run(n);
    // Exactly one failure must have been delivered; otherwise the run would have tested nothing.
    // This holds because n never exceeds the requests of the undisturbed run, and up to the
    // failure both runs proceed alike.
    EXPECT_EQ(Pool().InjectedFailures(), 1u);
    // A refusal must stay the same refusal. When the verdict is to allow, either status is
    // accepted, since a failed allocation may refuse the image or hit something the verdict does
    // not need.
    if (EFI_ERROR(verdict)) EXPECT_EQ(status, verdict);
    EXPECT_TRUE(status == EFI_SUCCESS || status == EFI_ACCESS_DENIED);
    // One extra record is tolerated, because an image that is refused only through the failure may
    // be recorded although the undisturbed run recorded nothing.
    EXPECT_LE(Records().size(), records + 1);
    ExpectOnlyKeptAllocations();
  }
}

const SweepCase kSweepCases[] = {
    {"TrustedImage", 0, [] { return SignedBy({"signed by CA"}); }},
    {"RefusedImage", 0,
     [] {
       // "signed by CA!" differs from the trusted text by one character, so neither signature is
       // trusted and the sweep covers a walk of two entries that ends in a refusal.
       return SignedBy({"untrusted", "signed by CA!"});
     }},
    {"AuditedImage", 1, [] { return SignedBy({"signed by CA"}); }},
};

INSTANTIATE_TEST_SUITE_P(Verifications, AllocationSweepTest, ::testing::ValuesIn(kSweepCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace image_security_test
