// A verification with the platform's real crypto service on images signed at test time (the
// crypto tests' signing lab), with each pool request of the driver's image failing in turn:
// every failure either refuses the image or, where the step is optional (the image's name, the
// authorizing-entry table, an execution record), leaves the verdict as it was; it never admits
// an image the verification refuses, and leaves in the pool only the tables the driver keeps.
#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "platform/unaligned.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/protocol_doubles.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "tests/sim/crypto/signing_lab.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace image_security_test {
namespace {

using sim::test::SigningLab;

// What a pool request of the verification is for, told by its type and size.
enum class Request {
  AuditMode,
  Db,
  Dbx,
  Dbt,
  Name,
  SectionTable,
  AuthorizingEntry,
  ExecutionTable,
  SignatureList,
  CertificateSet
};

std::string RequestName(Request Kind) {
  constexpr const char* kNames[] = {
      "AuditMode buffer", "db buffer",         "dbx buffer",      "dbt buffer",     "name",
      "section table",    "authorizing entry", "execution table", "signature list", "certificate set"};
  return kNames[static_cast<int>(Kind)];
}

struct Case {
  const char* name;
  const char* image;  // of the lab
  UINT8 auditMode;
  bool revokeSignerUnlessTimeStamped;  // dbx: the signer's certificate hash, revoked at 2021-01-02
  EFI_STATUS verdict;                  // with no failure
};

class SecureBootAllocationTest : public ImageSecurityTest, public ::testing::WithParamInterface<Case> {
 public:
  struct Outcome {
    EFI_STATUS status;
    std::vector<Request> requests;  // the verification's pool requests, in order
    std::vector<ExecutionRecord> records;
  };

 protected:
  SecureBootAllocationTest() {
    support_test::SupportBootSpec spec;
    spec.cryptoService = true;
    Restart(spec);
  }

  // The machine: Secure Boot on, the databases, a fixed disk, the set-up run.
  void Prepare(const SigningLab& Lab) {
    const EFI_HANDLE disk = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, diskPath_.Path());
    Install(EFI_BLOCK_IO_PROTOCOL_GUID, &disk_, disk);
    SetGlobalByte(u"SecureBoot", 1);
    SetGlobalByte(u"AuditMode", GetParam().auditMode);
    db_ = SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("root")});
    dbx_ = Concat({SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("other")}),
                   SignatureList(EFI_CERT_SHA512_GUID, {Bytes(64, 0x55)})});
    if (GetParam().revokeSignerUnlessTimeStamped) {
      dbx_ = Concat({dbx_, SignatureList(EFI_CERT_X509_SHA256_GUID, {Lab.CertificateHashEntry("signer", "sha256")})});
    }
    dbt_ = SignatureList(EFI_CERT_X509_GUID, {Lab.Certificate("tsaroot")});
    ASSERT_EQ((std::set<size_t>{db_.size(), dbx_.size(), dbt_.size()}).size(), 3u);  // told apart by size
    SetDatabase(u"db", db_);
    SetDatabase(u"dbx", dbx_);
    SetDatabase(u"dbt", dbt_);
    SecureBootSetup(nullptr, nullptr);
    ASSERT_NE(gImageSecurity.CryptoService, nullptr);
    image_ = Lab.Bytes(std::string(GetParam().image) + ".efi");
    ASSERT_GT(image_.size(), 0x40u);
    const UINT32 pe = ReadUnaligned32(image_.data() + 0x3C);
    sectionTableSize_ = sizeof(EFI_IMAGE_SECTION_HEADER) * ReadUnaligned16(image_.data() + pe + 6);
  }

  void SetGlobalByte(std::u16string_view Name, UINT8 Value) {
    const UINT8 data[] = {Value};
    Boot().Variables().SetPlatformVariable(Name, EFI_GLOBAL_VARIABLE, data);
  }
  void SetDatabase(std::u16string_view Name, const Bytes& Data) {
    Boot().Variables().SetPlatformVariable(Name, EFI_IMAGE_SECURITY_DATABASE_GUID, Data);
  }

  // The requests come in this order: AuditMode's buffer (1 byte), the image's name (the node
  // copies and the growing text), then the digests' section tables, the databases' buffers, the
  // signature lists and execution records, the certificate sets and the authorizing entry.
  struct Classifier {
    const SecureBootAllocationTest& test;
    bool auditModeRead = false;
    bool named = false;
    Request operator()(const sim::AllocationRequest& R) {
      const bool database = R.size == test.db_.size() || R.size == test.dbx_.size() || R.size == test.dbt_.size();
      if (R.type == EfiRuntimeServicesData) return Request::ExecutionTable;
      if (!auditModeRead && R.size == 1) {
        auditModeRead = true;
        return Request::AuditMode;
      }
      if (database) named = true;
      if (R.size == test.sectionTableSize_) named = true;
      if (auditModeRead && !named) return Request::Name;
      if (R.size == test.db_.size()) return Request::Db;
      if (R.size == test.dbx_.size()) return Request::Dbx;
      if (R.size == test.dbt_.size()) return Request::Dbt;
      if (R.size == test.sectionTableSize_) return Request::SectionTable;
      if (R.size == 2 * sizeof(UINT32)) return Request::AuthorizingEntry;
      if (R.size < 44 && (R.size - 1) % sizeof(CertificateSetRecord) == 0) return Request::CertificateSet;
      return Request::SignatureList;
    }
  };

  // One verification on an exactly sized copy of the image, failing the image's pool request
  // number FailAt (counted from 1; 0 fails none).
  Outcome Verify(size_t FailAt) {
    Outcome outcome;
    const EFI_HANDLE image = Boot().ImageHandle();
    Classifier kindOf{*this};
    Boot().Pool().FailWhen([&](const sim::AllocationRequest& r) {
      if (r.owner != image) return false;
      outcome.requests.push_back(kindOf(r));
      return outcome.requests.size() == FailAt;
    });
    std::vector<UINT8> file(image_);
    const UINT64 checkpoint = Boot().Pool().Checkpoint();
    outcome.status = VerifyImageSignature(0, filePath_.Path(), file.data(), file.size(), TRUE);
    Boot().Pool().ClearFaults();

    const void* records = Boot().ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID);
    const void* authorizing = Boot().ConfigTables().Find(AuthorizingEntryTableGuid);
    for (const sim::Allocation& a : Boot().Pool().AllocatedSince(checkpoint)) {
      EXPECT_TRUE(a.address == records || a.address == authorizing) << a.size << " bytes kept";
    }
    outcome.records = ExecutionRecords(records);
    // Each verification starts from an empty table.
    if (records != nullptr) {
      EFI_GUID guid = EFI_IMAGE_SECURITY_DATABASE_GUID;
      EXPECT_EQ(bs()->InstallConfigurationTable(&guid, nullptr), EFI_SUCCESS);
      EXPECT_EQ(bs()->FreePool(const_cast<void*>(records)), EFI_SUCCESS);
    }
    return outcome;
  }

  const DevicePath diskPath_ = DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).End();
  const DevicePath filePath_ = DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).File(u"\\EFI\\BOOT\\BOOTX64.EFI").End();
  BlockIoDouble disk_{false};
  Bytes db_, dbx_, dbt_;
  std::vector<UINT8> image_;
  size_t sectionTableSize_ = 0;
};

size_t Count(const SecureBootAllocationTest::Outcome& Run, Request Kind) {
  return static_cast<size_t>(std::count(Run.requests.begin(), Run.requests.end(), Kind));
}

TEST_P(SecureBootAllocationTest, EachFailedRequestRefusesOrKeepsTheVerdict) {
  const SigningLab* lab = SigningLab::Get();
  ASSERT_NE(lab, nullptr) << SigningLab::Problem();
  Prepare(*lab);
  const Outcome clean = Verify(0);
  ASSERT_EQ(clean.status, GetParam().verdict);
  ASSERT_GT(clean.requests.size(), 3u);
  if (GetParam().auditMode == 1) EXPECT_GT(Count(clean, Request::CertificateSet), 0u);
  if (GetParam().revokeSignerUnlessTimeStamped) EXPECT_GT(Count(clean, Request::Dbt), 0u);

  for (size_t n = 1; n <= clean.requests.size(); ++n) {
    const Request kind = clean.requests[n - 1];
    SCOPED_TRACE("failing request " + std::to_string(n) + ", the " + RequestName(kind));
    const Outcome failed = Verify(n);
    ASSERT_EQ(failed.requests.size() >= n ? failed.requests[n - 1] : kind, kind);
    EXPECT_TRUE(failed.status == EFI_SUCCESS || failed.status == EFI_ACCESS_DENIED);
    // AuditMode that cannot be read counts as 0: a verification as without audit mode.
    if (kind == Request::AuditMode) {
      EXPECT_EQ(failed.status, GetParam().auditMode == 0 ? clean.status : EFI_SUCCESS);
      continue;
    }
    if (GetParam().auditMode == 1) {  // allows whatever it finds
      EXPECT_EQ(failed.status, EFI_SUCCESS);
      continue;
    }
    if (EFI_ERROR(clean.status)) {
      EXPECT_EQ(failed.status, clean.status);  // never admitted by a failure
      continue;
    }
    switch (kind) {
      case Request::Name:  // recorded under an empty name, when at all
      case Request::AuthorizingEntry:
      case Request::ExecutionTable:
      case Request::SignatureList:
        EXPECT_EQ(failed.status, EFI_SUCCESS);
        break;
      case Request::Db:            // db then trusts nothing
      case Request::Dbt:           // no time-stamp is trusted: the revoked signer is forbidden
      case Request::SectionTable:  // no digest: the signature is passed over and the digests fail
        EXPECT_EQ(failed.status, EFI_ACCESS_DENIED);
        break;
      case Request::Dbx:
        // dbx forbids everything, unless the read only asked whether dbx may list a digest
        // that a trusted image need not have: that digest is then computed and looked up in
        // dbx, so dbx is read at least as often as without the failure.
        if (failed.status == EFI_SUCCESS) EXPECT_GE(Count(failed, Request::Dbx), Count(clean, Request::Dbx));
        break;
      case Request::AuditMode:
      case Request::CertificateSet:
        ADD_FAILURE() << "not a request of this verification";
        break;
    }
  }
}

const Case kCases[] = {
    {"TrustedByItsChain", "sbsign", 0, false, EFI_SUCCESS},
    {"TimeStampedBeforeItsSignerWasRevoked", "rfc3161", 0, true, EFI_SUCCESS},
    {"RevokedSignerWithoutATimeStamp", "sha256", 0, true, EFI_ACCESS_DENIED},
    {"AuditedWithItsCertificateSets", "sha384", 1, false, EFI_SUCCESS},
};

INSTANTIATE_TEST_SUITE_P(Verifications, SecureBootAllocationTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace image_security_test
