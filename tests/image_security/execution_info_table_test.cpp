// The Image Execution Information Table: records, their duplicates, the table's growth and
// publication, and the signature lists and certificate sets that records carry.
#include <cstring>
#include <string>
#include <vector>

#include "image_security/execution_info_table.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/secure_boot_inputs.h"
#include "uefi/guids.h"

namespace image_security_test {
namespace {

// Checks how the driver's execution records are built, compared, published and dropped on failure,
// by calling its functions directly and reading the table back from the simulator's configuration
// tables. Most tests go through the fixture's Append, which makes a one-entry signature list,
// records it and frees it, and then parse the table with Records(). A successful new record moves
// the table to a new block, so a pointer taken earlier serves just for comparing addresses. The
// path built here is 12 + 6 + 10 + 26 + 4 = 58 bytes long, and the size and offset checks build on
// that.
DevicePath ImagePath() { return DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).File(u"\\EFI\\x.efi").End(); }

class ExecutionTableTest : public ImageSecurityTest {
 protected:
  // Looks the table up anew on each call, because every added record publishes a different block.
  const UINT8* Table() {
    return static_cast<const UINT8*>(Boot().ConfigTables().Find(EFI_IMAGE_SECURITY_DATABASE_GUID));
  }
  std::vector<ExecutionRecord> Records() { return ExecutionRecords(Table()); }
  // A one-entry list made by the driver, freed again after the call.
  void Append(UINT32 Action, const CHAR16* Name, const DevicePath* Path, const std::string& Data,
              const EFI_GUID& Type = EFI_CERT_X509_GUID) {
    EFI_SIGNATURE_LIST* list = nullptr;
    UINTN size = 0;
    // A failed assertion here leaves just this helper; the calling test goes on without the
    // record.
    ASSERT_EQ(MakeSignatureList(Data.data(), Data.size(), Type, &list, &size), EFI_SUCCESS);
    AppendExecutionRecord(Action, Name, Path != nullptr ? Path->Path() : nullptr, list, size);
    // The tests read the signature after this, so the record has to carry its own copy of the
    // list.
    bs()->FreePool(list);
  }
  // What the table holds in pool beyond the block it is.
  size_t RuntimeBlocks() {
    size_t n = 0;
    // The table's own block is counted as well, so a result of 1 means the live table and no
    // leftover from an earlier one.
    for (const sim::Allocation& a : Boot().ImageAllocations()) n += a.type == EfiRuntimeServicesData;
    return n;
  }
};

TEST_F(ExecutionTableTest, FirstRecordCreatesTheTableInRuntimePool) {
  const DevicePath path = ImagePath();
  Append(EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, u"image", &path, "certificate");
  const UINT8* table = Table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Boot().Pool().Find(table)->type, EfiRuntimeServicesData);
  // The record count, the action and size fields, "image" with its terminator, the path, the list
  // and signature headers with the owner (28 + 16), and the certificate text: 8 + 8 + 12 + 58 + 44
  // + 11 = 141.
  EXPECT_EQ(Boot().Pool().Find(table)->size, 8 + 8 + 12 + path.Size() + 44 + 11);
  UINT64 count = 0;
  UINT32 action = 0, infoSize = 0;
  std::memcpy(&count, table, 8);
  std::memcpy(&action, table + 8, 4);
  std::memcpy(&infoSize, table + 12, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(action, EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED);
  // A record's size includes its own action and size fields but not the table's leading count: 141
  // - 8 = 133.
  EXPECT_EQ(infoSize, 8 + 12 + path.Size() + 44 + 11);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, u"image");
  EXPECT_EQ(records[0].path, path.Bytes());
  EXPECT_TRUE(GuidEquals(ListType(records[0].signature), EFI_CERT_X509_GUID));
  EXPECT_EQ(ListEntryData(records[0].signature), BytesOf("certificate"));
}

TEST_F(ExecutionTableTest, RecordWithoutANameHoldsOneZeroCharacterAndWithoutAPathNothingIsRecorded) {
  const DevicePath path = ImagePath();
  AppendExecutionRecord(13, nullptr, path.Path(), nullptr, 0);
  AppendExecutionRecord(13, u"no path", nullptr, nullptr, 0);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, 13u);
  EXPECT_EQ(records[0].name, u"");
  EXPECT_TRUE(records[0].signature.empty());
  UINT32 infoSize = 0;
  std::memcpy(&infoSize, Table() + 12, 4);
  // A missing name still takes its two-byte terminator and a missing list takes nothing: 8 + 2 +
  // 58 = 68.
  EXPECT_EQ(infoSize, 8 + 2 + path.Size());
}

TEST_F(ExecutionTableTest, SameNameAndFirstEntryIsRecordedOnce) {
  const DevicePath path = ImagePath();
  const DevicePath other = DevicePath().PciRoot(0).Pci(0x17, 0).Sata(1).File(u"\\EFI\\x.efi").End();
  // Equal path sizes put the signature list at the same offset in both records; otherwise the
  // comparison would look at different bytes and the second call would not count as a duplicate.
  ASSERT_EQ(other.Size(), path.Size());
  Append(1, u"image", &path, "certificate");
  Append(4, u"image", &other, "certificate");  // neither the action nor the path counts
  EXPECT_EQ(Records().size(), 1u);
  // The next three calls change one thing each, the name, the data and then the signature type,
  // and each change is enough for a new record.
  Append(1, u"other image", &path, "certificate");
  Append(1, u"image", &path, "another one");
  Append(1, u"image", &path, "certificate", EFI_CERT_SHA256_GUID);
  AppendExecutionRecord(1, u"image", path.Path(), nullptr, 0);  // without a list, never a duplicate
  AppendExecutionRecord(1, u"image", path.Path(), nullptr, 0);
  const std::vector<ExecutionRecord> records = Records();
  // One from the first pair, three that differ, and two without a list.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1].name, u"other image");
  EXPECT_EQ(ListEntryData(records[2].signature), BytesOf("another one"));
}

TEST_F(ExecutionTableTest, DuplicateComparisonStopsAtTheEndOfAShorterRecord) {
  // The older record ends the table and has no list where the new one has it: comparing at
  // the new record's offsets would read past the table's block.
  const DevicePath path = ImagePath();
  // This record is 8 + 12 + 58 = 78 bytes long, and offset 78 is exactly where the next record's
  // list begins.
  AppendExecutionRecord(1, u"image", path.Path(), nullptr, 0);
  Append(1, u"image", &path, "certificate");
  EXPECT_EQ(Records().size(), 2u);
  // A longer older record is compared within itself, at the new record's offsets.
  const DevicePath shortPath = DevicePath().PciRoot(0).End();
  // With a 16-byte path the new list begins at offset 36. In both older records that offset lies
  // inside the path, which spans 20 to 77, so no match is found.
  Append(1, u"image", &shortPath, "certificate");
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(ExecutionTableTest, EachRecordReplacesTheTableAndFreesTheOldBlock) {
  const DevicePath path = ImagePath();
  Append(1, u"first", &path, "certificate 1");
  const UINT8* first = Table();
  Append(2, u"second", &path, "certificate 2");
  // The old block is still allocated while the new one is filled, so the two addresses cannot
  // coincide.
  EXPECT_NE(Table(), first);
  EXPECT_EQ(Boot().Pool().Find(first), nullptr);
  EXPECT_EQ(RuntimeBlocks(), 1u);
  const std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, u"first");
  EXPECT_EQ(records[1].action, 2u);
  EXPECT_EQ(ListEntryData(records[1].signature), BytesOf("certificate 2"));
}

// Takes the place of the boot service so that publication fails after the new table has already
// been allocated.
EFI_STATUS EFIAPI FailInstallConfigurationTable(EFI_GUID*, void*) { return EFI_OUT_OF_RESOURCES; }

TEST_F(ExecutionTableTest, FailedAllocationOrPublicationLeavesThePublishedTableAsItWas) {
  const DevicePath path = ImagePath();
  Append(1, u"first", &path, "certificate 1");
  const UINT8* table = Table();
  const std::vector<ExecutionRecord> before = Records();

  EFI_SIGNATURE_LIST* list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(MakeSignatureList("certificate 2", 13, EFI_CERT_X509_GUID, &list, &size), EFI_SUCCESS);
  // Armed only after the list exists, so the failure hits the allocation of the new table and not
  // that of the list.
  Boot().Pool().FailNth(1);
  AppendExecutionRecord(1, u"second", path.Path(), list, size);
  EXPECT_EQ(Table(), table);

  auto install = bs()->InstallConfigurationTable;
  bs()->InstallConfigurationTable = FailInstallConfigurationTable;
  AppendExecutionRecord(1, u"second", path.Path(), list, size);
  // Restored before the checks, so that an assertion ending the test early cannot leave the
  // failing service in place.
  bs()->InstallConfigurationTable = install;
  bs()->FreePool(list);

  EXPECT_EQ(Table(), table);
  ASSERT_NE(Boot().Pool().Find(table), nullptr);  // still the live block
  EXPECT_EQ(Records().size(), before.size());
  EXPECT_EQ(RuntimeBlocks(), 1u);  // the unpublished block was given back
}

TEST_F(ExecutionTableTest, SignatureListOfOneEntry) {
  const Bytes digest(32, 0xAB);
  EFI_SIGNATURE_LIST* list = nullptr;
  UINTN size = 0;
  ASSERT_EQ(MakeSignatureList(digest.data(), digest.size(), EFI_CERT_SHA256_GUID, &list, &size), EFI_SUCCESS);
  // The list header, the owner and the digest: 28 + 16 + 32 = 76.
  ASSERT_EQ(size, 76u);
  const Bytes bytes(reinterpret_cast<UINT8*>(list), reinterpret_cast<UINT8*>(list) + size);
  Bytes expected = SignatureList(EFI_CERT_SHA256_GUID, {digest});
  // The owner follows the 28-byte list header. The driver writes zeros there, so the helper's
  // owner is cleared before the comparison.
  std::memset(expected.data() + 28, 0, 16);  // an all-zero owner
  EXPECT_EQ(bytes, expected);
  bs()->FreePool(list);

  Boot().Pool().FailNth(1);
  // Starts from a non-null value, so the check below shows that the failing call itself cleared
  // the pointer.
  list = reinterpret_cast<EFI_SIGNATURE_LIST*>(0x1);
  EXPECT_EQ(MakeSignatureList(digest.data(), digest.size(), EFI_CERT_SHA256_GUID, &list, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(list, nullptr);
}

// A certificate set as the crypto service hands it: the count, then (length, address) records.
Bytes CertificateSet(UINT8 Count, const std::vector<std::string>& Certificates) {
  // Count is written as given and need not match the number of certificates, which lets a test
  // claim more or fewer than there are.
  Bytes set = {Count};
  for (const std::string& certificate : Certificates) {
    AppendU32(set, static_cast<UINT32>(certificate.size()));
    // The set holds only the address of the characters, so the strings must outlive it and stay
    // unchanged.
    const UINT64 address = reinterpret_cast<UINT64>(certificate.data());
    for (int i = 0; i < 8; ++i) set.push_back(static_cast<UINT8>(address >> (8 * i)));
  }
  return set;
}

TEST_F(ExecutionTableTest, CertificateSetRecordsEachWholeRecordOfTheSet) {
  const DevicePath path = ImagePath();
  const std::vector<std::string> certificates = {"root CA", "signer"};
  Bytes set = CertificateSet(0, certificates);
  RecordCertificateSet(set.data(), set.size(), 9, u"image", path.Path());
  EXPECT_TRUE(Records().empty());  // a count of 0

  // A count of 3 over two whole records and part of a third.
  set = CertificateSet(3, certificates);
  // The count byte and two 12-byte records make 25 bytes, so the set ends at 30 while a third
  // record would need 37. Its length field is complete, but its address is cut off.
  set.resize(set.size() + 5, 0xCC);
  // A vector may have spare capacity behind its contents; this block ends with the set, so a
  // memory checker can notice a read beyond it.
  auto block = std::make_unique<UINT8[]>(set.size());
  std::memcpy(block.get(), set.data(), set.size());
  RecordCertificateSet(block.get(), set.size(), 9, u"image", path.Path());
  std::vector<ExecutionRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].action, 9u);
  EXPECT_TRUE(GuidEquals(ListType(records[0].signature), EFI_CERT_X509_GUID));
  EXPECT_EQ(ListEntryData(records[0].signature), BytesOf("root CA"));
  EXPECT_EQ(ListEntryData(records[1].signature), BytesOf("signer"));

  // A certificate whose list cannot be made is passed over.
  const std::vector<std::string> more = {"first", "second"};
  set = CertificateSet(2, more);
  // The first allocation is the list for "first". The loop has to go on after that failure, so
  // "second" becomes the third record in the table.
  Boot().Pool().FailNth(1);
  RecordCertificateSet(set.data(), set.size(), 10, u"image", path.Path());
  records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(ListEntryData(records[2].signature), BytesOf("second"));
}

}  // namespace
}  // namespace image_security_test
