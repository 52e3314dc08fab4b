// Trusted firmware volumes: the range table's import, the judgement of each volume the watch
// reports, parents through the block protocol and the FV2/FV3 HOBs, and the end at ready to boot.
#include <cstring>
#include <deque>
#include <vector>

#include "image_security/firmware_range_table.h"
#include "image_security/trusted_firmware_volumes.h"
#include "support/services/hob.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/protocol_doubles.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace image_security_test {
namespace {

// The number goes into both the first field and the last byte, so different numbers give different
// names: Volume(1) starts with 3C000001 and ends in 01.
EFI_GUID Volume(UINT8 n) { return {0x3C000000u + n, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, n}}; }

// The test's own form of a record, not the table's layout: in the table the size lies at offset 28
// and the attributes at 36, so RangeTableData copies field by field and this struct must not be
// copied whole.
struct RangeRecord {
  EFI_GUID name;
  UINT64 base;
  UINT32 size;
  UINT32 attributes;
};

// The data of a range-table GUID HOB (what follows its 24-byte header).
std::vector<UINT8> RangeTableData(const std::vector<RangeRecord>& Records, UINT32 RecordSize = 40, UINT32 Stride = 48) {
  // The header is 16 bytes, and each record then adds one stride. Two records at the default
  // stride of 48 make 16 + 96 = 112 bytes.
  std::vector<UINT8> data(16, 0);
  std::memcpy(data.data() + 4, &RecordSize, 4);
  std::memcpy(data.data() + 8, &Stride, 4);
  for (const RangeRecord& r : Records) {
    const size_t at = data.size();
    data.resize(at + Stride, 0xEE);  // the 8 bytes before the body and any gap are not read
    // At least 40 bytes whatever RecordSize says, so the copies below stay inside the buffer. With
    // a record size of 36 the attributes are written here but never reach the table.
    std::vector<UINT8> body(std::max<UINT32>(RecordSize, 40), 0);
    std::memcpy(body.data(), &r.name, 16);
    std::memcpy(body.data() + 16, &r.base, 8);
    std::memcpy(body.data() + 28, &r.size, 4);
    std::memcpy(body.data() + 36, &r.attributes, 4);
    // A body is cut to what its slot can hold, so a stride of 24 keeps only the 16 bytes of the
    // name. The test for more than 8 keeps the unsigned Stride - 8 from wrapping around at stride
    // 0.
    if (Stride > 8) std::memcpy(data.data() + at + 8, body.data(), std::min<size_t>(RecordSize, Stride - 8));
  }
  // HOB lengths are multiples of 8, so the data is rounded up: 70 bytes would become 72.
  data.resize((data.size() + 7) & ~size_t{7}, 0);
  return data;
}

sim::HobSpec RangeTableHob(const std::vector<RangeRecord>& Records, UINT32 RecordSize = 40, UINT32 Stride = 48) {
  return {sim::GuidHobSpec{FirmwareRangeTableGuid, RangeTableData(Records, RecordSize, Stride)}};
}

// A block protocol whose volume header lies in the double itself.
struct FvbDouble {
  // Has to stay the first member: Address turns the protocol pointer back into the double by a
  // plain cast.
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL protocol{};
  EFI_FIRMWARE_VOLUME_HEADER header{};
  EFI_STATUS status = EFI_SUCCESS;
  explicit FvbDouble(EFI_HANDLE Parent = nullptr, UINT64 FvLength = 0x40000) {
    protocol.ParentHandle = Parent;
    protocol.GetPhysicalAddress = &Address;
    header.FvLength = FvLength;
    header.Signature = EFI_FVH_SIGNATURE;
  }
  // A real address in this process, so code that follows it finds the header with its length and
  // signature. It changes if the double moves, so a double must stay where it is once its address
  // is in a HOB or a protocol is installed.
  UINT64 Base() const { return reinterpret_cast<UINT64>(&header); }
  static EFI_STATUS EFIAPI Address(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_PHYSICAL_ADDRESS* Address) {
    auto* self = reinterpret_cast<const FvbDouble*>(This);
    *Address = self->Base();
    return self->status;
  }
};

// The base of the signed ranges in most tests; nothing is mapped there, the value only serves
// address comparisons.
constexpr UINT64 kFlash = 0xFF000000;

class VolumeTest : public ImageSecurityTest {
 protected:
  // Starts a boot with these HOBs; the driver's state is fresh.
  void StartBoot(std::vector<sim::HobSpec> Hobs) {
    // Volumes have to be added after this call, since they belong to the boot it starts. Doubles
    // in blocks_ belong to the fixture and may be made before it, which lets a HOB carry their
    // address.
    support_test::SupportBootSpec spec;
    spec.hobs = std::move(Hobs);
    Restart(spec);
  }
  // A volume with its path and, when given, a block protocol.
  EFI_HANDLE AddVolume(const DevicePath& Path, const FvbDouble* Block = nullptr, EFI_HANDLE Handle = nullptr) {
    // The installed protocol is a pointer into the path, so the path is kept in the fixture. A
    // deque does not move its elements when it grows at the end.
    paths_.push_back(Path);
    Handle = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().Path(), Handle);
    if (Block != nullptr) Install(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &Block->protocol, Handle);
    // Installed last, because this is the protocol the watch reports: when a volume is judged on
    // installation, its path and block protocol are already on the handle.
    return Install(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_, Handle);
  }
  static std::vector<EFI_HANDLE> Trusted() {
    // Copies the list in its own order, duplicates included, so tests can check the order of
    // judgement too.
    const TrustedFvList& list = gImageSecurity.TrustedFvs;
    // Parentheses: braces would make a list of the two pointers themselves.
    return std::vector<EFI_HANDLE>(list.Handles, list.Handles + list.Count);
  }
  static bool IsTrusted(EFI_HANDLE Volume) {
    for (EFI_HANDLE h : Trusted()) {
      if (h == Volume) return true;
    }
    return false;
  }

  // Shared by all volumes, which differ only in handle, path and block protocol.
  Fv2Double fv_;
  std::deque<DevicePath> paths_;
  // A deque for the same reason as paths_, and also because Base() is an address inside the
  // element.
  std::deque<FvbDouble> blocks_;
};

TEST_F(VolumeTest, ImportsTheHobAndPublishesItForLaterDrivers) {
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}, {Volume(2), kFlash + 0x10000, 0x1000, 0}})});
  ImportFirmwareRangeTable();
  const FirmwareRangeTable& table = gImageSecurity.RangeTable;
  EXPECT_EQ(table.RecordSize, 40u);
  // The records are kept packed: two of 40 bytes give 80, without the 8 bytes that the stride of
  // 48 adds to each.
  EXPECT_EQ(table.End - table.Records, 80);
  const EFI_GUID v2 = Volume(2);
  EXPECT_EQ(FindRangeRecordByName(&v2), table.Records + 40);
  // This address is the inclusive end of the first range and also the start of the second. The
  // second ends at kFlash + 0x11000, so one byte further finds nothing.
  EXPECT_EQ(FindRangeRecordByAddress(kFlash + 0x10000), table.Records);  // the first record that holds it
  EXPECT_EQ(FindRangeRecordByAddress(kFlash + 0x11001), nullptr);

  // The published copy is the whole HOB, byte for byte, in runtime memory.
  const EFI_HOB_GUID_TYPE* hob = HobFindGuid(&FirmwareRangeTableGuid);
  void* published = Boot().ConfigTables().Find(FirmwareRangeTableGuid);
  ASSERT_NE(published, nullptr);
  ASSERT_NE(published, hob);
  EXPECT_EQ(std::memcmp(published, hob, hob->Header.HobLength), 0);
  // The pool knows the published pointer as an allocation of its own, with the memory type and
  // exact size it was requested with.
  const sim::Allocation* copy = Boot().Pool().Find(published);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, EfiRuntimeServicesData);
  EXPECT_EQ(copy->size, hob->Header.HobLength);
}

TEST_F(VolumeTest, UsesATablePublishedEarlierWithoutPublishingAgain) {
  StartBoot({});
  // Stands for the 24-byte HOB header, of which only the length at offset 2 is filled in: 24 + 16
  // + 48 = 88. The GUID inside stays zero, so the table is found by its configuration table entry
  // alone.
  std::vector<UINT8> table(24, 0);
  const std::vector<UINT8> data = RangeTableData({{Volume(3), kFlash, 0x1000, RangeSigned}});
  table.insert(table.end(), data.begin(), data.end());
  const UINT16 length = static_cast<UINT16>(table.size());
  std::memcpy(table.data() + 2, &length, 2);
  ASSERT_EQ(Boot().ConfigTables().InstallConfigurationTable(&FirmwareRangeTableGuid, table.data()), EFI_SUCCESS);
  const auto entries = Boot().ConfigTables().Entries().size();
  ImportFirmwareRangeTable();
  const EFI_GUID v3 = Volume(3);
  EXPECT_NE(FindRangeRecordByName(&v3), nullptr);
  // An unchanged entry count shows that nothing was added, and the unchanged pointer below that
  // nothing was replaced.
  EXPECT_EQ(Boot().ConfigTables().Entries().size(), entries);
  EXPECT_EQ(Boot().ConfigTables().Find(FirmwareRangeTableGuid), table.data());
}

TEST_F(VolumeTest, ATableThatCannotBeCopiedStaysEmptyAndUnpublished) {
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}})});
  // The first allocation is the driver's own copy of the records. When it fails, nothing is
  // published and no memory stays behind.
  Boot().Pool().FailNth(1);
  ImportFirmwareRangeTable();
  EXPECT_EQ(gImageSecurity.RangeTable.Records, nullptr);
  EXPECT_EQ(Boot().ConfigTables().Find(FirmwareRangeTableGuid), nullptr);
  EXPECT_TRUE(Boot().ImageAllocations().empty());

  // Without memory for the published copy the driver keeps its records, and nothing else.
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}})});
  // The second allocation is the copy to publish, so the one allocation left at the end is the
  // driver's records.
  Boot().Pool().FailNth(2);
  ImportFirmwareRangeTable();
  EXPECT_NE(gImageSecurity.RangeTable.Records, nullptr);
  EXPECT_EQ(Boot().ConfigTables().Find(FirmwareRangeTableGuid), nullptr);
  EXPECT_EQ(Boot().ImageAllocations().size(), 1u);
}

// Record sizes and strides that do not fit the fields read: nothing outside the table is read.
struct TableShape {
  const char* name;
  UINT32 recordSize;
  UINT32 stride;
  size_t recordsKept;
};

class TableShapeTest : public VolumeTest, public ::testing::WithParamInterface<TableShape> {};

TEST_P(TableShapeTest, KeepsOnlyRecordsInsideTheTable) {
  const TableShape& shape = GetParam();
  // Two records written at the given stride; the table's HobLength ends behind the second.
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10, RangeSigned}, {Volume(2), kFlash, 0x10, RangeSigned}},
                           shape.recordSize, shape.stride)});
  ImportFirmwareRangeTable();
  const FirmwareRangeTable& table = gImageSecurity.RangeTable;
  // The null check comes first, since an empty table may have a record size of zero to divide by.
  const size_t kept = table.Records == nullptr ? 0 : (table.End - table.Records) / table.RecordSize;
  EXPECT_EQ(kept, shape.recordsKept);
}

// The table data is 16 bytes plus two strides. With stride 24 that is 64: the first body runs from
// 24 to 64 and just fits, the second would run from 48 to 88 and is dropped. A record size of 36
// ends before the attributes at offset 36, so no record is kept.
INSTANTIATE_TEST_SUITE_P(RangeTable, TableShapeTest,
                         ::testing::Values(TableShape{"Regular", 40, 48, 2}, TableShape{"WideGaps", 40, 64, 2},
                                           TableShape{"RecordsShorterThanTheirFields", 36, 48, 0},
                                           // Bodies overlap the next record; the last body would
                                           // end past the table.
                                           TableShape{"StrideShorterThanARecord", 40, 24, 1},
                                           TableShape{"StrideZero", 40, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VolumeTest, TrustsAVolumeBySignedRecordAndNeverAsksTheParentOfAnUnsignedOne) {
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}, {Volume(2), kFlash, 0x10000, 0}})});
  ImportFirmwareRangeTable();
  const EFI_HANDLE root = AddVolume(DevicePath().FvVol(Volume(1)).End());
  const FvbDouble& trustedParent = blocks_.emplace_back(root);
  // Its block protocol names a trusted parent, yet its own record without the signed attribute
  // settles the matter. The parent is consulted only when a volume has no record.
  const EFI_HANDLE unsigned_ = AddVolume(DevicePath().FvVol(Volume(2)).End(), &trustedParent);
  // Judges the volumes already installed, so the table must have been imported before this call.
  StartFirmwareVolumeTracking();
  EXPECT_EQ(Trusted(), std::vector<EFI_HANDLE>{root});
  EXPECT_FALSE(IsTrusted(unsigned_));
}

TEST_F(VolumeTest, TrustsAMemoryMappedVolumeUpToTheEndOfASignedRangeInclusive) {
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}})});
  ImportFirmwareRangeTable();
  // The start address is what gets looked up: base plus size still counts as inside, one byte more
  // does not. Both mappings end beyond the range, so the end address plays no part.
  const EFI_HANDLE atEnd = AddVolume(DevicePath().MemMap(kFlash + 0x10000, kFlash + 0x1FFFF).End());
  const EFI_HANDLE pastEnd = AddVolume(DevicePath().MemMap(kFlash + 0x10001, kFlash + 0x1FFFF).End());
  StartFirmwareVolumeTracking();
  EXPECT_TRUE(IsTrusted(atEnd));
  EXPECT_FALSE(IsTrusted(pastEnd));
}

TEST_F(VolumeTest, AVolumeWithoutRecordTakesItsParentsTrust) {
  StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}})});
  ImportFirmwareRangeTable();
  // Has neither a record nor a block protocol, so there is nothing it could take trust from.
  const EFI_HANDLE untrustedRoot = AddVolume(DevicePath().FvVol(Volume(7)).End());
  // The trusted parent is judged on the spot: it is installed after its child.
  const EFI_HANDLE parent = Boot().Protocols().CreateHandle();
  const FvbDouble& toTrusted = blocks_.emplace_back(parent);
  const FvbDouble& toUntrusted = blocks_.emplace_back(untrustedRoot);
  const EFI_HANDLE child = AddVolume(DevicePath().FvVol(Volume(8)).End(), &toTrusted);
  const EFI_HANDLE orphan = AddVolume(DevicePath().FvVol(Volume(9)).End(), &toUntrusted);
  // Only now does the handle named as the child's parent get its path with the signed name. The
  // child is still listed first below, because the list follows the order in which volumes are
  // judged.
  AddVolume(DevicePath().FvVol(Volume(1)).End(), nullptr, parent);
  StartFirmwareVolumeTracking();
  EXPECT_EQ(Trusted(), (std::vector<EFI_HANDLE>{child, parent}));
  EXPECT_FALSE(IsTrusted(orphan));
}

// A volume unpacked from a file of volume 1, described by the HOBs given.
struct UnpackedCase {
  const char* name;
  // Each flag of fv3 and fv2 says whether a HOB of that kind exists; extracted is the flag inside
  // the FV3 HOB and means nothing without it.
  bool fv3;
  bool extracted;
  bool fv2;
  UINT64 lengthDelta;  // added to the HOBs' Length
  bool trusted;
};

class UnpackedVolumeTest : public VolumeTest, public ::testing::WithParamInterface<UnpackedCase> {};

TEST_P(UnpackedVolumeTest, TakesTheTrustOfTheVolumeItWasUnpackedFrom) {
  const UnpackedCase& c = GetParam();
  // The block protocol names no parent, so trust can come only through a HOB that matches this
  // base address and length. It is made before the boot because the HOBs need its address.
  const FvbDouble& block = blocks_.emplace_back(nullptr, 0x8000);
  std::vector<sim::HobSpec> hobs = {RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}})};
  if (c.fv3) {
    hobs.push_back({sim::Fv3HobSpec{block.Base(), 0x8000 + c.lengthDelta, 0, c.extracted, Volume(1), Volume(0x51)}});
  }
  if (c.fv2) hobs.push_back({sim::Fv2HobSpec{block.Base(), 0x8000 + c.lengthDelta, Volume(1), Volume(0x51)}});
  // A decoy that names an untrusted volume for another address.
  hobs.push_back({sim::Fv2HobSpec{block.Base() + 0x1000, 0x8000, Volume(2), Volume(0x52)}});
  StartBoot(hobs);
  ImportFirmwareRangeTable();
  AddVolume(DevicePath().FvVol(Volume(1)).End());
  AddVolume(DevicePath().FvVol(Volume(2)).End());
  // Neither the name Volume(3) nor the address 0x1000 has a record, so the volume's own path
  // decides nothing and the search for a parent begins.
  const EFI_HANDLE unpacked = AddVolume(DevicePath().MemMap(0x1000, 0x8FFF).FvVol(Volume(3)).End(), &block);
  StartFirmwareVolumeTracking();
  EXPECT_EQ(IsTrusted(unpacked), c.trusted);
}

// An FV3 HOB counts only when marked extracted; otherwise an FV2 HOB may still decide. The HOB's
// length must equal the header's 0x8000 exactly: 0x9000 fails, and so does a difference of 8
// bytes.
INSTANTIATE_TEST_SUITE_P(TrustedVolumes, UnpackedVolumeTest,
                         ::testing::Values(UnpackedCase{"Fv3Extracted", true, true, false, 0, true},
                                           UnpackedCase{"Fv3NotExtractedWithoutFv2", true, false, false, 0, false},
                                           UnpackedCase{"Fv3NotExtractedDecidedByFv2", true, false, true, 0, true},
                                           UnpackedCase{"Fv2Alone", false, false, true, 0, true},
                                           UnpackedCase{"Fv3LengthDiffersFromTheHeader", true, true, false, 0x1000,
                                                        false},
                                           UnpackedCase{"Fv2LengthDiffersFromTheHeader", false, false, true, 8, false},
                                           UnpackedCase{"NoHob", false, false, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VolumeTest, ParentChainsThatComeBackEndUntrusted) {
  // Without a range table no volume has a record, so every judgement has to go on to the parent.
  StartBoot({});
  // Two volumes each the other's parent, and one unpacked (by an FV2 HOB) from itself.
  const EFI_HANDLE a = Boot().Protocols().CreateHandle();
  const EFI_HANDLE b = Boot().Protocols().CreateHandle();
  // Handle a gets the block that names b and b the one that names a, so following parents alone
  // would never end.
  const FvbDouble& toB = blocks_.emplace_back(b);
  const FvbDouble& toA = blocks_.emplace_back(a);
  AddVolume(DevicePath().FvVol(Volume(1)).End(), &toB, a);
  AddVolume(DevicePath().FvVol(Volume(2)).End(), &toA, b);
  StartFirmwareVolumeTracking();
  EXPECT_TRUE(Trusted().empty());

  const FvbDouble& self = blocks_.emplace_back(nullptr, 0x4000);
  // The HOB says that the volume at this address came out of a file in Volume(5), which is the
  // very name the volume gets below.
  StartBoot({{sim::Fv2HobSpec{self.Base(), 0x4000, Volume(5), {}}}});
  AddVolume(DevicePath().FvVol(Volume(5)).End(), &self);
  StartFirmwareVolumeTracking();
  EXPECT_TRUE(Trusted().empty());
}

TEST_F(VolumeTest, AChainLongerThanTheBoundEndsUntrusted) {
  // The length counts the volumes below the trusted one. With kMaxVolumeChain - 1 the chain holds
  // kMaxVolumeChain volumes including the trusted one and is accepted; one more is refused.
  for (size_t length : {kMaxVolumeChain - 1, kMaxVolumeChain}) {
    SCOPED_TRACE(length);
    StartBoot({RangeTableHob({{Volume(1), kFlash, 0x10000, RangeSigned}})});
    ImportFirmwareRangeTable();
    // Each volume's parent is the one made before it; the first is trusted, and only the last
    // is installed, so the whole chain is judged at once.
    EFI_HANDLE parent = AddVolume(DevicePath().FvVol(Volume(1)).End(), nullptr, Boot().Protocols().CreateHandle());
    std::vector<EFI_HANDLE> chain;
    for (size_t i = 0; i < length; ++i) {
      // The block has to take the current parent before the next line replaces it with the new
      // volume's handle.
      const FvbDouble& block = blocks_.emplace_back(parent);
      parent = Boot().Protocols().CreateHandle();
      paths_.push_back(DevicePath().FvVol(Volume(static_cast<UINT8>(0x60 + i))).End());
      Install(EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().Path(), parent);
      Install(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &block.protocol, parent);
    }
    // Asks for the last volume directly, without the watch, so the answer comes from walking the
    // whole chain in one call.
    EXPECT_EQ(IsTrustedFv(parent), length < kMaxVolumeChain);
  }
}

TEST_F(VolumeTest, GrowsTheListByTenAndListsAReinstalledVolumeAgain) {
  std::vector<RangeRecord> records;
  // Base and size are zero, so these records serve only to match volumes by name.
  for (UINT8 n = 1; n <= 11; ++n) records.push_back({Volume(n), 0, 0, RangeSigned});
  StartBoot({RangeTableHob(records)});
  ImportFirmwareRangeTable();
  // Started before any volume exists, so each one is judged as it is installed.
  StartFirmwareVolumeTracking();
  std::vector<EFI_HANDLE> volumes;
  for (UINT8 n = 1; n <= 10; ++n) volumes.push_back(AddVolume(DevicePath().FvVol(Volume(n)).End()));
  EXPECT_EQ(gImageSecurity.TrustedFvs.Capacity, 10u);
  // The tenth volume fills the list exactly and the eleventh makes it grow. The comparison below
  // shows that the first ten entries survive in order.
  volumes.push_back(AddVolume(DevicePath().FvVol(Volume(11)).End()));
  EXPECT_EQ(gImageSecurity.TrustedFvs.Capacity, 20u);
  EXPECT_EQ(Trusted(), volumes);

  // A reinstallation is reported like a new volume and the list is not searched for duplicates, so
  // the first volume now stands at both ends of twelve entries.
  ASSERT_EQ(Boot().Protocols().ReinstallProtocolInterface(volumes[0], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_, &fv_),
            EFI_SUCCESS);
  volumes.push_back(volumes[0]);
  EXPECT_EQ(Trusted(), volumes);
}

TEST_F(VolumeTest, ATrustedVolumeThatCannotBeListedStaysOut) {
  StartBoot({RangeTableHob({{Volume(1), 0, 0, RangeSigned}, {Volume(2), 0, 0, RangeSigned}})});
  ImportFirmwareRangeTable();
  StartFirmwareVolumeTracking();
  // Counted after tracking has started, so the comparison below covers only what judging the
  // volume leaves allocated.
  const auto before = Boot().ImageAllocations().size();
  // The next allocation is the list's first buffer. The volume whose entry is lost is not tried
  // again, but the following volume gets a buffer and is listed.
  Boot().Pool().FailNth(1);
  const EFI_HANDLE lost = AddVolume(DevicePath().FvVol(Volume(1)).End());
  EXPECT_FALSE(IsTrusted(lost));
  EXPECT_EQ(Boot().ImageAllocations().size(), before);
  const EFI_HANDLE kept = AddVolume(DevicePath().FvVol(Volume(2)).End());
  EXPECT_EQ(Trusted(), std::vector<EFI_HANDLE>{kept});
}

TEST_F(VolumeTest, StopsJudgingAtReadyToBoot) {
  StartBoot({RangeTableHob({{Volume(1), 0, 0, RangeSigned}, {Volume(2), 0, 0, RangeSigned}})});
  ImportFirmwareRangeTable();
  StartFirmwareVolumeTracking();
  const EFI_HANDLE early = AddVolume(DevicePath().FvVol(Volume(1)).End());
  Boot().Events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  // Both events are cleared together. Volume(2) has a signed record and would have been trusted
  // before the signal, so its absence below shows that the watch has ended.
  EXPECT_EQ(gImageSecurity.FvWatchEvent, nullptr);
  EXPECT_EQ(gImageSecurity.ReadyToBootEvent, nullptr);
  AddVolume(DevicePath().FvVol(Volume(2)).End());
  EXPECT_EQ(Trusted(), std::vector<EFI_HANDLE>{early});
}

TEST_F(VolumeTest, FindsAVolumeByTheNameItsPathEndsIn) {
  // No table and no tracking are needed: the search by name goes over the installed volumes
  // themselves.
  StartBoot({});
  // A path with nothing before its end node has no name to compare, and the search must pass over
  // it, as over the volume without a path below.
  const EFI_HANDLE endOnly = AddVolume(DevicePath().End());
  const EFI_HANDLE outer = AddVolume(DevicePath().FvVol(Volume(4)).FvVol(Volume(5)).End());
  const EFI_HANDLE first = AddVolume(DevicePath().MemMap(0, 0xFFF).FvVol(Volume(6)).End());
  AddVolume(DevicePath().FvVol(Volume(6)).End());
  Install(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_);  // a volume without a path
  const EFI_GUID v4 = Volume(4), v5 = Volume(5), v6 = Volume(6);
  EXPECT_EQ(FindFvByName(&v5), outer);
  EXPECT_EQ(FindFvByName(&v4), nullptr);  // a name inside the path, not at its end
  // Two volumes end in this name, and the one installed earlier is returned.
  EXPECT_EQ(FindFvByName(&v6), first);
  (void)endOnly;
  // The handle buffer is given back.
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

}  // namespace
}  // namespace image_security_test
