// Fuzz harness: the signature-database walks of the Secure Boot verification on arbitrary
// variable data: the digest lookup (IsDigestListed), the signature lookup (IsSignatureListed)
// with the revocation rule's dbt walk, the question whether dbx may list a digest type
// (SignatureDatabaseMayList), and the certificate-set walk into the Image Execution
// Information Table (RecordCertificateSet, with the table's duplicate comparison).
//
// An input is: a control byte; three 16-bit little-endian sizes of db, dbx and dbt; 64 bytes of
// digest; the three variables' data (each cut short by the input's end); the rest is a
// certificate set. Control bits: 0x03 the digest's algorithm index (SHA-1 to SHA-512); 0x04 dbx,
// 0x08 db, 0x10 dbt cannot be read (EFI_DEVICE_ERROR); 0x20 the set is recorded under a second,
// longer name as well. The set's records that lie wholly within it get addresses of certificates
// in the input; records cut short keep their bytes, and the walk must not read them.
//
// The crypto service is a double that answers by the entry's first byte (0x01 db trusts, 0x02
// dbx forbids, 0x04 dbt trusts a time-stamp made at the next 8 bytes' seconds), so that every
// branch of the walks can be reached. Broken invariants abort: an entry handed out that does not
// lie within the variable's data, an answer other than the lists and the fail-closed rules
// give, an authorizing entry that is not the one that matched, dbt read more than once for one
// signature, a digest type dbx lists that it is said not to list, or pool memory kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_security/execution_info_table.h"
#include "image_security/image_security_state.h"
#include "image_security/verify/digest_algorithms.h"
#include "image_security/verify/signature_database.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/image_security/device_paths.h"
#include "tests/support/support_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/signature_list.h"

namespace {

constexpr UINT8 kAlgorithmMask = 0x03;
constexpr UINT8 kDbxUnreadable = 0x04;
constexpr UINT8 kDbUnreadable = 0x08;
constexpr UINT8 kDbtUnreadable = 0x10;
constexpr UINT8 kSecondName = 0x20;

constexpr size_t kHeaderBytes = 1 + 3 * 2 + kImageDigestBytes;

const UINT8 kSignature[] = {0x30, 0x82, 0x00, 0x04, 'S', 'I', 'G', '!'};

struct Input {
  UINT8 control;
  const UINT8* digest;
  const UINT8* databases[3];
  size_t sizes[3];
  const UINT8* set;
  size_t setSize;
};

Input Split(const uint8_t* data, size_t size) {
  Input in{};
  in.control = data[0];
  in.digest = data + 7;
  size_t at = kHeaderBytes;
  for (int i = 0; i < 3; ++i) {
    const size_t stated = data[1 + 2 * i] | size_t{data[2 + 2 * i]} << 8;
    in.sizes[i] = stated < size - at ? stated : size - at;
    in.databases[i] = data + at;
    at += in.sizes[i];
  }
  in.set = data + at;
  in.setSize = size - at;
  return in;
}

// The crypto double: answers by the entry's first byte, and checks that what it is handed lies
// within a live pool block (the variable's data as the driver read it).
struct CryptoDouble {
  CryptoServiceProtocol protocol{nullptr, &Query, &Hash};
  sim::Pool* pool = nullptr;
  // The last db entry that trusted: its offset of its EFI_SIGNATURE_DATA in its block, and the
  // entry's size with its owner.
  UINT64 trustedAt = 0;
  UINT64 trustedSize = 0;

  static CryptoDouble& Self(CryptoServiceProtocol* This) { return *reinterpret_cast<CryptoDouble*>(This); }

  static EFI_STATUS EFIAPI Query(CryptoServiceProtocol* This, const void* SignedData, UINTN SignedDataSize,
                                 const void* EntryData, UINTN EntryDataSize, void** Buffer, UINTN* Size, UINT8 Code,
                                 UINT32 Class) {
    CryptoDouble& self = Self(This);
    Check(SignedData == kSignature && SignedDataSize == sizeof kSignature);
    Check(Code == Pkcs7QueryDbEntry || Code == Pkcs7QueryDbxEntry || Code == Pkcs7QueryDbtEntry);
    Check(Class == Pkcs7QueryClassEntry);
    const ImageVerifyState& state = gImageSecurity.VerifyState;
    Check(Buffer != nullptr && *Buffer == state.Digest && Size != nullptr && *Size == state.DigestSize);
    const sim::Allocation* block = self.pool->FindContaining(EntryData);
    Check(block != nullptr);
    const auto* entry = static_cast<const UINT8*>(EntryData);
    const auto* base = static_cast<const UINT8*>(block->address);
    Check(entry - base >= 16 && static_cast<UINTN>(entry - base) + EntryDataSize <= block->size);

    const UINT8 rule = EntryDataSize != 0 ? entry[0] : 0;
    switch (Code) {
      case Pkcs7QueryDbEntry:
        if ((rule & 0x01) == 0) return EFI_SECURITY_VIOLATION;
        self.trustedAt = static_cast<UINT64>(entry - base) - 16;
        self.trustedSize = EntryDataSize + 16;
        return EFI_SUCCESS;
      case Pkcs7QueryDbxEntry:
        return (rule & 0x02) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
      default: {
        if ((rule & 0x04) == 0) return EFI_NOT_FOUND;
        UINT64 seconds = 0;
        std::memcpy(&seconds, entry + 1, EntryDataSize - 1 < 8 ? EntryDataSize - 1 : 8);
        *Size = static_cast<UINTN>(seconds);
        return EFI_SUCCESS;
      }
    }
  }
  static EFI_STATUS EFIAPI Hash(CryptoServiceProtocol*, const EFI_GUID*, UINTN, const void* const*, const UINTN*,
                                UINT8*) {
    return EFI_UNSUPPORTED;
  }
};

// Counts the reads of dbt's data, so that one signature's walk can be seen to read it once.
size_t gDbtReads = 0;
EFI_GET_VARIABLE gGetVariable = nullptr;

EFI_STATUS EFIAPI CountingGetVariable(CHAR16* Name, EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (Data != nullptr && Name != nullptr && std::u16string_view(Name) == u"dbt") ++gDbtReads;
  return gGetVariable(Name, Guid, Attributes, DataSize, Data);
}

class Platform {
 public:
  Platform() {
    boot_.Log().SetKeepEntries(false);  // the platform lives for millions of inputs
    gImageSecurity = {};
    crypto_.pool = &boot_.Pool();
    gImageSecurity.CryptoService = &crypto_.protocol;
    gGetVariable = boot_.RuntimeServices().GetVariable;
    boot_.RuntimeServices().GetVariable = CountingGetVariable;
  }
  support_test::SupportBoot& Boot() { return boot_; }
  CryptoDouble& Crypto() { return crypto_; }
  const EFI_DEVICE_PATH_PROTOCOL* Path() const { return path_.Path(); }

  // No data is an absent database: a variable cannot be empty.
  void SetDatabase(const char16_t* Name, const UINT8* Data, size_t Size, bool Unreadable) {
    boot_.Variables().SetPlatformVariable(Name, EFI_IMAGE_SECURITY_DATABASE_GUID, {Data, Size});
    const EFI_STATUS fault = Unreadable ? EFI_DEVICE_ERROR : Size == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
    boot_.Variables().InjectReadFault(EFI_IMAGE_SECURITY_DATABASE_GUID, Name, fault);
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
  CryptoDouble crypto_;
  const image_security_test::DevicePath path_ =
      image_security_test::DevicePath().PciRoot(0).Pci(0x14, 0).Usb(1).File(u"\\x.efi").End();
};

Platform& PlatformOnce() {
  static Platform platform;
  return platform;
}

// The walk as the databases' rules give it, over the bytes of one database: whether a list
// satisfying Matches(list start, SignatureSize, first entry, entry count) comes before the walk
// ends; malformed when a malformed list ends it first.
enum class Walk { Found, Ended, Malformed };
template <typename Matcher>
Walk ReferenceWalk(const UINT8* Data, size_t Size, Matcher Matches) {
  UINT64 left = Size, at = 0;
  while (left != 0) {
    if (left < 28) return Walk::Malformed;
    UINT32 listSize, headerSize, signatureSize;
    std::memcpy(&listSize, Data + at + 16, 4);
    std::memcpy(&headerSize, Data + at + 20, 4);
    std::memcpy(&signatureSize, Data + at + 24, 4);
    if (left < listSize) return Walk::Ended;
    if (listSize < 28 + UINT64{headerSize} || signatureSize < 16) return Walk::Malformed;
    const UINT64 count = (listSize - 28 - UINT64{headerSize}) / signatureSize;
    if (Matches(Data + at, signatureSize, Data + at + 28 + headerSize, count)) return Walk::Found;
    at += listSize;
    left -= listSize;
  }
  return Walk::Ended;
}

bool ReferenceDigestListed(const UINT8* Data, size_t Size, bool Unreadable, bool Dbx) {
  if (Unreadable) return Dbx;
  const ImageVerifyState& state = gImageSecurity.VerifyState;
  const Walk walk =
      ReferenceWalk(Data, Size, [&](const UINT8* List, UINT32 SignatureSize, const UINT8* Entries, UINT64 Count) {
        if (std::memcmp(List, &state.DigestCertType, 16) != 0 || SignatureSize != 16 + state.DigestSize) return false;
        for (UINT64 i = 0; i < Count; ++i) {
          if (std::memcmp(Entries + i * SignatureSize + 16, state.Digest, state.DigestSize) == 0) return true;
        }
        return false;
      });
  if (walk == Walk::Malformed) return Dbx;
  return walk == Walk::Found;
}

bool ReferenceListsType(const UINT8* Data, size_t Size, bool Unreadable, const EFI_GUID& Type) {
  if (Unreadable) return true;
  return ReferenceWalk(Data, Size, [&](const UINT8* List, UINT32, const UINT8*, UINT64) {
           return std::memcmp(List, &Type, 16) == 0;
         }) != Walk::Ended;
}

// The set with the addresses of its whole records pointing into Certificates (lengths cut to
// fit); a record cut short by the set's end is left as it is.
std::vector<UINT8> CertificateSet(const UINT8* Set, size_t Size, const UINT8* Certificates, size_t CertificatesSize) {
  std::vector<UINT8> set(Set, Set + Size);
  if (set.empty()) return set;
  for (size_t at = 1, index = 0; index < set[0] && at + sizeof(CertificateSetRecord) <= set.size();
       ++index, at += sizeof(CertificateSetRecord)) {
    CertificateSetRecord record;
    std::memcpy(&record, set.data() + at, sizeof record);
    const size_t offset = CertificatesSize == 0 ? 0 : (record.Address & 0xFFFF) % CertificatesSize;
    record.Length = static_cast<UINT32>(record.Length % (CertificatesSize - offset + 1));
    record.Address = reinterpret_cast<UINT64>(Certificates + offset);
    std::memcpy(set.data() + at, &record, sizeof record);
  }
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  Platform& platform = PlatformOnce();
  const Input in = Split(data, size);
  const bool unreadable[3] = {(in.control & kDbUnreadable) != 0, (in.control & kDbxUnreadable) != 0,
                              (in.control & kDbtUnreadable) != 0};
  const char16_t* names[3] = {u"db", u"dbx", u"dbt"};
  for (int i = 0; i < 3; ++i) platform.SetDatabase(names[i], in.databases[i], in.sizes[i], unreadable[i]);

  ImageVerifyState& state = gImageSecurity.VerifyState;
  const UINT32 algorithm = in.control & kAlgorithmMask;
  const DigestAlgorithmRow* row = DigestAlgorithmOf(algorithm);
  state.DigestAlgorithm = algorithm;
  state.DigestSize = row->DigestSize;
  state.DigestCertType = *row->CertType;
  state.DigestComputed = TRUE;
  std::memset(state.Digest, 0, sizeof state.Digest);
  std::memcpy(state.Digest, in.digest, row->DigestSize);
  state.AuthorizingEntryOffset = 0;
  state.AuthorizingEntrySize = 0;

  sim::Pool& pool = platform.Boot().Pool();
  const UINT64 checkpoint = pool.Checkpoint();

  Check(IsDigestListed(kDb) == ReferenceDigestListed(in.databases[0], in.sizes[0], unreadable[0], false));
  const BOOLEAN dbxListsDigest = IsDigestListed(kDbx);
  Check(dbxListsDigest == ReferenceDigestListed(in.databases[1], in.sizes[1], unreadable[1], true));
  // The digest loop leaves a digest out only when dbx cannot list its type.
  const BOOLEAN mayList = SignatureDatabaseMayList(kDbx, state.DigestCertType);
  Check(mayList == ReferenceListsType(in.databases[1], in.sizes[1], unreadable[1], state.DigestCertType));
  if (dbxListsDigest) Check(mayList);

  CryptoDouble& crypto = platform.Crypto();
  crypto.trustedAt = 0;
  const BOOLEAN trusted = IsSignatureListed(kSignature, sizeof kSignature, kDb, Pkcs7QueryDbEntry);
  if (unreadable[0]) Check(!trusted);
  if (trusted && state.AuthorizingEntrySize != 0) {
    Check(state.AuthorizingEntryOffset == crypto.trustedAt && state.AuthorizingEntrySize == crypto.trustedSize);
    Check(UINT64{state.AuthorizingEntryOffset} + state.AuthorizingEntrySize <= in.sizes[0]);
  }
  gDbtReads = 0;
  const BOOLEAN forbidden = IsSignatureListed(kSignature, sizeof kSignature, kDbx, Pkcs7QueryDbxEntry);
  if (unreadable[1]) Check(forbidden);
  Check(gDbtReads <= 1);
  gDbtReads = 0;
  (void)IsSignatureListed(kSignature, sizeof kSignature, kDbt, Pkcs7QueryDbtEntry);
  Check(gDbtReads <= 1);
  Check(pool.AllocatedSince(checkpoint).empty());

  // The certificate set, into the execution table; certificates are taken from the digest bytes
  // and the databases' data.
  const std::vector<UINT8> set = CertificateSet(in.set, in.setSize, data + 7, in.set - (data + 7));
  RecordCertificateSet(set.data(), set.size(), 9, u"first", platform.Path());
  RecordCertificateSet(set.data(), set.size(), 10, u"first", platform.Path());  // every record a duplicate
  if ((in.control & kSecondName) != 0) {
    RecordCertificateSet(set.data(), set.size(), 9, u"a longer second name", platform.Path());
  }
  const void* table = platform.Boot().ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID);
  for (const sim::Allocation& a : pool.AllocatedSince(checkpoint)) Check(a.address == table);
  if (table != nullptr) {
    UINT64 count = 0;
    std::memcpy(&count, table, sizeof count);
    const size_t records = set.empty() ? 0 : set[0];
    Check(count <= ((in.control & kSecondName) != 0 ? 2 * records : records));
    // The records fill the block exactly.
    UINT64 end = 8;
    for (UINT64 i = 0; i < count; ++i) {
      UINT32 infoSize = 0;
      std::memcpy(&infoSize, static_cast<const UINT8*>(table) + end + 4, 4);
      end += infoSize;
    }
    Check(end == pool.Find(table)->size);
  }
  platform.ForgetRecords();
  return 0;
}
