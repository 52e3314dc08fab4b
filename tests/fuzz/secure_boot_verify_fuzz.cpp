// Fuzz harness: the Secure Boot verification handler (VerifyImageSignature) on arbitrary image
// bytes, with the platform's real crypto service and fixed signature databases.
//
// An input is one control byte, then the image, which sits in an exactly sized block so that a
// read beyond it is caught. Control bits: 0x01 AuditMode is 1; 0x02 the fixed disk's policy is 3
// (a refusal is EFI_SECURITY_VIOLATION); 0x04 dbx cannot be read (EFI_DEVICE_ERROR). The image
// is presented as a file of a fixed disk.
//
// db, dbx and dbt are the files of tests/fuzz/secure_boot_databases, made together with the
// seeds by make_secure_boot_corpus.sh: db trusts the seeds' root CA and one unsigned image by
// its SHA-384 digest; dbx forbids another root's certificate, another unsigned image by its
// SHA-256 digest, and one signer by the hash of its certificate, revoked at 2021-01-01 unless
// time-stamped earlier by the authority that dbt trusts.
//
// Broken invariants abort: a status the handler never gives, an image admitted with a refusing
// dbx certificate or while dbx cannot be read, a refusal in audit mode, records beyond the one a
// refusal makes, or pool memory kept beyond the execution and authorizing-entry tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "image_security/handlers/secure_boot_verify.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "sim/crypto/crypto_service.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/protocol_doubles.h"
#include "tests/support/support_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace {

using image_security_test::DevicePath;

constexpr UINT8 kAuditMode = 0x01;
constexpr UINT8 kPolicyViolation = 0x02;
constexpr UINT8 kDbxUnreadable = 0x04;

std::vector<UINT8> ReadDatabase(const char* Name) {
  const std::filesystem::path path = std::filesystem::path(DXE_SECURE_BOOT_DATABASES) / Name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Secure Boot on, the three databases, a fixed disk whose files the images are, and the
// verification set up as the readiness notification sets it up.
class Platform {
 public:
  Platform() {
    boot_.Log().SetKeepEntries(false);  // the platform lives for millions of inputs
    gImageSecurity = {};
    EFI_HANDLE disk = nullptr;
    Check(boot_.Protocols().InstallProtocolInterface(&disk, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                     const_cast<EFI_DEVICE_PATH_PROTOCOL*>(diskPath_.Path())) ==
          EFI_SUCCESS);
    Check(boot_.Protocols().InstallProtocolInterface(&disk, &EFI_BLOCK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                     &disk_.protocol) == EFI_SUCCESS);
    SetGlobalByte(u"SecureBoot", 1);
    for (const char16_t* name : {u"db", u"dbx", u"dbt"}) {
      const std::u16string_view view(name);
      const std::string file(view.begin(), view.end());
      boot_.Variables().SetPlatformVariable(name, EFI_IMAGE_SECURITY_DATABASE_GUID, ReadDatabase(file.c_str()));
    }
    SecureBootSetup(nullptr, nullptr);
    Check(gImageSecurity.SecureBootEnabled == 1);
  }

  void SetGlobalByte(std::u16string_view Name, UINT8 Value) {
    const UINT8 data[] = {Value};
    boot_.Variables().SetPlatformVariable(Name, EFI_GLOBAL_VARIABLE, data);
  }
  support_test::SupportBoot& Boot() { return boot_; }
  const EFI_DEVICE_PATH_PROTOCOL* File() const { return filePath_.Path(); }

  // The Image Execution Information Table's record count, 0 without a table.
  UINT64 Records() {
    const void* table = boot_.ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID);
    UINT64 count = 0;
    if (table != nullptr) std::memcpy(&count, table, sizeof count);
    return count;
  }
  // Takes the execution table down again, so that it does not grow from input to input.
  void ForgetRecords() {
    void* table = const_cast<void*>(boot_.ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID));
    if (table == nullptr) return;
    EFI_GUID guid = EFI_IMAGE_SECURITY_DATABASE_GUID;
    Check(boot_.BootServices().InstallConfigurationTable(&guid, nullptr) == EFI_SUCCESS);
    Check(boot_.BootServices().FreePool(table) == EFI_SUCCESS);
  }

 private:
  support_test::SupportBoot boot_;
  const DevicePath diskPath_ = DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).End();
  const DevicePath filePath_ = DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).File(u"\\EFI\\BOOT\\BOOTX64.EFI").End();
  image_security_test::BlockIoDouble disk_{false};
};

Platform& PlatformOnce() {
  static Platform platform;
  return platform;
}

// dbx forbade a signature by a certificate entry (a certificate-hash match may still be passed
// over by its revocation time).
bool ForbiddenByCertificate(const sim::CryptoService& Service) {
  for (const sim::CryptoQueryRecord& record : Service.Records()) {
    if (record.code == Pkcs7QueryDbxEntry && record.status == EFI_SUCCESS &&
        std::string_view(record.entryText).starts_with("certificate ") &&
        !std::string_view(record.entryText).starts_with("certificate hash")) {
      return true;
    }
  }
  return false;
}

bool EverySignatureJudgedWasReleased(const sim::CryptoService& Service) {
  std::set<UINT64> judged, released;
  for (const sim::CryptoQueryRecord& record : Service.Records()) {
    if (record.code == Pkcs7QueryDbEntry || record.code == Pkcs7QueryDbxEntry) judged.insert(record.signature);
    if (record.code == Pkcs7QueryEndSignature) released.insert(record.signature);
  }
  return std::includes(released.begin(), released.end(), judged.begin(), judged.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Platform& platform = PlatformOnce();
  const UINT8 control = data[0];
  const bool audit = (control & kAuditMode) != 0;
  const bool dbxUnreadable = (control & kDbxUnreadable) != 0;
  platform.SetGlobalByte(u"AuditMode", audit ? 1 : 0);
  gImageSecurity.OriginPolicyTable[PolicySlotFixedMedia] =
      (control & kPolicyViolation) != 0 ? PolicyVerifySecurityViolation : PolicyVerifyAccessDenied;
  platform.Boot().Variables().InjectReadFault(EFI_IMAGE_SECURITY_DATABASE_GUID, u"dbx",
                                              dbxUnreadable ? EFI_DEVICE_ERROR : EFI_SUCCESS);
  // The service keeps a record of every query: a fresh one for each input keeps that record
  // to this image, and the memory flat.
  sim::Pool& pool = platform.Boot().Pool();
  sim::CryptoService crypto(nullptr, &pool);
  gImageSecurity.CryptoService = crypto.Interface();

  const size_t imageSize = size - 1;
  auto image = std::make_unique<UINT8[]>(imageSize);
  if (imageSize != 0) std::memcpy(image.get(), data + 1, imageSize);
  const UINT64 checkpoint = pool.Checkpoint();
  const EFI_STATUS status = VerifyImageSignature(0, platform.File(), image.get(), imageSize, TRUE);

  const EFI_STATUS refusal = (control & kPolicyViolation) != 0 ? EFI_SECURITY_VIOLATION : EFI_ACCESS_DENIED;
  Check(status == EFI_SUCCESS || status == refusal);
  if (audit) {
    Check(status == EFI_SUCCESS);
  } else {
    if (dbxUnreadable) Check(status != EFI_SUCCESS);
    if (ForbiddenByCertificate(crypto)) Check(status != EFI_SUCCESS);
    // An allowed image leaves no record; a refused one at most the one its refusal makes.
    Check(platform.Records() <= (status == EFI_SUCCESS ? 0u : 1u));
  }
  // Every signature of an allowed image that was asked of the databases was let go again. (A
  // refusal may leave one held: the walk ends at once at a forbidden signature. A signature
  // whose digest cannot be had is passed over without the end-of-signature call.)
  if (status == EFI_SUCCESS && !audit) Check(EverySignatureJudgedWasReleased(crypto));

  const void* records = platform.Boot().ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID);
  const void* authorizing = platform.Boot().ConfigTables().Find(AuthorizingEntryTableGuid);
  for (const sim::Allocation& a : pool.AllocatedSince(checkpoint)) {
    Check(a.address == records || a.address == authorizing);
  }
  platform.ForgetRecords();
  gImageSecurity.CryptoService = nullptr;
  return 0;
}
