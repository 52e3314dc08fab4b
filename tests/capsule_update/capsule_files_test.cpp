// The capsule files of \EFI\UpdateCapsule: which are skipped, kept, deleted or applied, the
// deferred kinds kept for the flash-update agent, and the record that tells the agent where the
// file lies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capsule_update/capsule_files.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/flash_update_record.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

std::u16string InDirectory(std::u16string_view name) {
  return std::u16string(kCapsuleDirectory) + u"\\" + std::u16string(name);
}

class CapsuleFiles : public CapsuleTest {
 protected:
  // The base constructor has already powered on a boot, so the partition and the handler can be
  // installed here. Capsules of kOtherCapsuleGuid then show up in handler_.calls.
  CapsuleFiles() {
    InstallEsp();
    esp.AddDirectory(kCapsuleDirectory);
    handler_.Install(Boot().Protocols(), kOtherCapsuleGuid);
  }
  void AddCapsuleFile(std::u16string_view name, Bytes data, UINT64 attributes = 0) {
    esp.AddFile(InDirectory(name), std::move(data), attributes);
  }
  bool Present(std::u16string_view name) { return esp.Exists(InDirectory(name)); }
  // An empty result means that the file pass returned by itself; a value is the type of the reset
  // that ended it.
  std::optional<EFI_RESET_TYPE> ProcessFiles() {
    return RunUntilReset([&] { ProcessCapsuleFiles(EspHandle()); });
  }
  std::u16string Pending() const {
    return gCapsule.PendingFlashName != nullptr ? std::u16string(gCapsule.PendingFlashName) : u"<none>";
  }
  CapsuleHandlerDouble handler_;
};

// 48 bytes in all: the 28-byte header and 20 bytes of fill, so the byte at 28 tells one capsule
// from another.
Bytes OtherCapsule(UINT8 fill = 0x5A) { return Capsule(kOtherCapsuleGuid, Bytes(20, fill)); }

TEST_F(CapsuleFiles, WithoutTheDirectoryNothingHappens) {
  ASSERT_TRUE(esp.Find(u"EFI")->children.size() == 1);
  // Emptying EFI removes its one child, the capsule directory, and leaves EFI itself in place.
  esp.Find(u"EFI")->children.clear();
  EXPECT_EQ(ProcessFiles(), std::nullopt);
  EXPECT_TRUE(handler_.calls.empty());
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

TEST_F(CapsuleFiles, SkippedAndUnreadableFilesStayAndTheOthersAreAppliedAndDeleted) {
  AddCapsuleFile(u"1RO.CAP", OtherCapsule(), EFI_FILE_READ_ONLY);
  AddCapsuleFile(u"2RESERVED.CAP", OtherCapsule(), EFI_FILE_RESERVED);
  AddCapsuleFile(u"3EMPTY.CAP", {});
  AddCapsuleFile(u"4LOCKED.CAP", OtherCapsule());
  esp.failOpen[u"4LOCKED.CAP"] = EFI_ACCESS_DENIED;
  // The leading digits fix the order of the pass. This file sorts behind the others, so its being
  // applied shows that a skipped or unreadable entry does not end the pass.
  AddCapsuleFile(u"5APPLIED.CAP", OtherCapsule(0x77));
  esp.AddDirectory(InDirectory(u"0SUBDIR"));

  EXPECT_EQ(ProcessFiles(), std::nullopt);

  EXPECT_TRUE(Present(u"1RO.CAP"));
  EXPECT_TRUE(Present(u"2RESERVED.CAP"));
  EXPECT_TRUE(Present(u"3EMPTY.CAP"));
  EXPECT_TRUE(Present(u"4LOCKED.CAP"));
  EXPECT_TRUE(Present(u"0SUBDIR"));
  EXPECT_FALSE(Present(u"5APPLIED.CAP"));
  ASSERT_EQ(handler_.calls.size(), 1u);
  EXPECT_EQ(handler_.calls[0].bytes[28], 0x77);
  EXPECT_EQ(esp.OpenHandles(), 0u);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleFiles, EntriesWhoseNamesLeadElsewhereAreNeverOpened) {
  // A file system that lists names no directory holds: each would open (and then delete) a
  // file outside the capsule directory, or the directory itself.
  esp.AddFile(u"CapUptBkTemp", OtherCapsule());
  const Bytes other = OtherCapsule();
  std::vector<Bytes> entries;
  for (std::u16string_view name : {u"..", u".", u"..\\CapUptBkTemp", u"\\CapUptBkTemp", u"../CapUptBkTemp", u""})
    entries.push_back(FileInfoRecord(name, other.size(), 0));
  // The raw records take the place of the listing that would be made from the directory's real
  // children.
  esp.Find(kCapsuleDirectory)->rawEntries = entries;
  // Clears what the setup recorded, so that OpenedNames below holds just the opens of the file
  // pass.
  esp.ClearRecords();

  EXPECT_EQ(ProcessFiles(), std::nullopt);
  EXPECT_EQ(esp.OpenedNames(), (std::vector<std::u16string>{u"\\EFI\\UpdateCapsule"}));
  EXPECT_TRUE(esp.Exists(u"CapUptBkTemp"));
  EXPECT_TRUE(esp.Exists(kCapsuleDirectory));
  EXPECT_TRUE(handler_.calls.empty());
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleFiles, AFileWhoseLengthIsNotItsCapsuleSizeIsDeletedUnapplied) {
  Bytes truncated = OtherCapsule();
  // The header claims 4096 bytes while the file is padded with zeros to 4000, so header and file
  // length disagree.
  PutU32(truncated, 24, 4096);
  truncated.resize(4000);
  AddCapsuleFile(u"A.CAP", truncated);
  AddCapsuleFile(u"B.CAP", Bytes(20, 0x01));  // shorter than a capsule header
  EXPECT_EQ(ProcessFiles(), std::nullopt);
  EXPECT_FALSE(Present(u"A.CAP"));
  EXPECT_FALSE(Present(u"B.CAP"));
  EXPECT_TRUE(handler_.calls.empty());
}

TEST_F(CapsuleFiles, DeferredKindsStayAndTheLastInOrderIsRemembered) {
  const Bytes deferred = Capsule(kDeferredGuid1, Bytes(16, 0));
  const Bytes wrapperKind = Capsule(kWrapperGuid1, FmpCapsule({PayloadSpec{}}));
  AddCapsuleFile(u"A.CAP", deferred);
  AddCapsuleFile(u"B.CAP", wrapperKind);  // deferred as a file, not unwrapped
  // The double claims the type of the payload inside B.CAP. Were the wrapper opened, the payload
  // would reach it, so the empty call list below means something.
  FmpDouble fmp;
  InstallFmp(fmp);

  EXPECT_EQ(ProcessFiles(), std::nullopt);
  EXPECT_TRUE(Present(u"A.CAP"));
  EXPECT_TRUE(Present(u"B.CAP"));
  EXPECT_TRUE(fmp.calls.empty());
  EXPECT_EQ(Pending(), u"B.CAP");
  EXPECT_EQ(gCapsule.PendingFlashSize, wrapperKind.size());
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

TEST_F(CapsuleFiles, ARefusedFmpCapsuleFileIsDeletedWithoutAReset) {
  Bytes refused = FmpCapsule({PayloadSpec{}});
  // Body offset 8 is where the offset list itself lies. With one item the list takes bytes 8 to
  // 15, so the lowest offset clear of it is 16.
  PutU64(refused, ItemOffsetField(0), 8);
  AddCapsuleFile(u"A.CAP", refused);
  EXPECT_EQ(ProcessFiles(), std::nullopt);
  EXPECT_FALSE(Present(u"A.CAP"));
  EXPECT_FALSE(ReportAt(0));
}

TEST_F(CapsuleFiles, TheFirstFmpCapsuleIsAppliedDeletedAndResetsBeforeTheNext) {
  FmpDouble fmp;
  InstallFmp(fmp);
  // B.CAP is added before A.CAP, so that applying A.CAP first shows the order of names and not
  // that of creation.
  AddCapsuleFile(u"B.CAP", FmpCapsule({PayloadSpec{.image = {0xBB}}}));
  AddCapsuleFile(u"A.CAP", FmpCapsule({PayloadSpec{.image = {0xAA}}}));

  EXPECT_EQ(ProcessFiles(), EfiResetCold);
  ASSERT_EQ(fmp.calls.size(), 1u);
  EXPECT_EQ(fmp.calls[0].image, Bytes{0xAA});
  EXPECT_FALSE(Present(u"A.CAP")) << "an applied file is not applied again at the next request";
  EXPECT_TRUE(Present(u"B.CAP"));
  EXPECT_EQ(ReportAt(0)->fileName, u"A.CAP");
}

TEST_F(CapsuleFiles, TheRecordNamesThePartitionThePathAndTheSize) {
  // The test calls the file pass directly with a handle, so the one that the record is built from
  // is set by hand.
  gCapsule.CapsuleFsHandle = EspHandle();
  AddCapsuleFile(u"UPDATE.CAP", Capsule(kDeferredGuid1, Bytes(100, 0)));
  EXPECT_EQ(ProcessFiles(), std::nullopt);
  ASSERT_EQ(WriteFlashUpdateRecord(), EFI_SUCCESS);

  UINT32 attributes = 0;
  std::optional<Bytes> record = Variable(u"FlashUpdateImageName", kFlashUpdateGuid, &attributes);
  ASSERT_TRUE(record);
  EXPECT_EQ(attributes, kNvBsRt);
  // The partition node takes bytes 0 to 41, the path 257 characters of two bytes from 42, and the
  // size four bytes from 42 + 514 = 556, which makes 560.
  ASSERT_EQ(record->size(), 560u);
  const PathBytes node = HardDriveNode(1, 0xE5);
  EXPECT_TRUE(std::equal(node.begin(), node.end(), record->begin()));
  EXPECT_EQ(Text16(*record, 42, 257), u"EFI/UpdateCapsule/UPDATE.CAP");
  // The 28-byte capsule header and the body of 100 bytes.
  EXPECT_EQ(GetU32(*record, 556), 128u);
}

TEST_F(CapsuleFiles, APathOverTwoHundredFiftyFiveCharactersWritesNoRecord) {
  gCapsule.CapsuleFsHandle = EspHandle();
  // The prefix EFI/UpdateCapsule/ has 18 characters, so a name of 237 gives a path of 255 and one
  // of 238 a path of 256.
  for (size_t length : {237u, 238u}) {
    std::u16string name(length, u'N');
    AddCapsuleFile(name, Capsule(kDeferredGuid1, Bytes(4, 0)));
    EXPECT_EQ(ProcessFiles(), std::nullopt);
    ASSERT_EQ(Pending(), name);
    const EFI_STATUS expected = length == 237 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
    EXPECT_EQ(WriteFlashUpdateRecord(), expected) << length;
    if (length == 237) {
      EXPECT_EQ(Text16(*Variable(u"FlashUpdateImageName", kFlashUpdateGuid), 42, 300).size(), 255u);
      // Writing no data with no attributes deletes the variable. Without this the record of the
      // first round would still be there at the end and hide whether the second round wrote one.
      ASSERT_EQ(SetVariable(u"FlashUpdateImageName", kFlashUpdateGuid, 0, {}), EFI_SUCCESS);
    }
    // Takes away the deferred file, which the pass keeps, so that the next round lists its own
    // name alone.
    esp.Find(kCapsuleDirectory)->children.clear();
  }
  EXPECT_FALSE(Variable(u"FlashUpdateImageName", kFlashUpdateGuid));
}

TEST_F(CapsuleFiles, TheRecordNeedsADevicePathWithAPartitionNode) {
  gCapsule.PendingFlashName = PoolString(u"A.CAP");
  // This handle gets a file system but no device path, so the lookup of the path itself fails.
  gCapsule.CapsuleFsHandle = Boot().Protocols().CreateHandle();
  MemoryFileSystem bare;
  ASSERT_EQ(
      Boot().Protocols().InstallProtocolInterface(&gCapsule.CapsuleFsHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                  EFI_NATIVE_INTERFACE, bare.Protocol()),
      EFI_SUCCESS);
  EXPECT_EQ(WriteFlashUpdateRecord(), EFI_UNSUPPORTED) << "HandleProtocol's answer for a missing device path";

  // Here a device path exists but consists of PCI nodes alone. The search for a partition node
  // runs to its end, which gives a different status from the case above.
  PathBytes noPartition = Path({PciRootNode(), PciNode(0x1F, 2)});
  gCapsule.CapsuleFsHandle = InstallBlockDevice(Boot().Protocols(), noPartition, bare.Protocol());
  EXPECT_EQ(WriteFlashUpdateRecord(), EFI_NOT_FOUND);
  EXPECT_FALSE(Variable(u"FlashUpdateImageName", kFlashUpdateGuid));
}

TEST_F(CapsuleFiles, ARecordThatCannotBeStoredReturnsTheVariableServicesAnswer) {
  CapsuleMachine machine;
  machine.variableFaults = {{u"FlashUpdateImageName", kFlashUpdateGuid, EFI_SUCCESS, EFI_WRITE_PROTECTED}};
  // Powering on replaces the boot made by the fixture's constructor and resets gCapsule. The
  // partition has to be installed again, and the driver's state set after this call and not before
  // it.
  PowerOn(machine);
  InstallEsp();
  gCapsule.CapsuleFsHandle = EspHandle();
  gCapsule.PendingFlashName = PoolString(u"A.CAP");
  EXPECT_EQ(WriteFlashUpdateRecord(), EFI_WRITE_PROTECTED);
}

}  // namespace
}  // namespace capsule_test
