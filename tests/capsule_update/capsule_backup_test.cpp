// The backup file CapUptBkTemp: written in chunks, read back whole, deleted; a torn one is
// deleted instead of applied; a power loss at any chunk leaves the device as it was.
#include <gtest/gtest.h>

#include <numeric>

#include "capsule_update/capsule_backup.h"
#include "capsule_update/capsule_update_state.h"
#include "sim/core/boot_ended.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

constexpr const char16_t* kBackup = u"CapUptBkTemp";

class CapsuleBackup : public CapsuleTest {
 protected:
  CapsuleBackup() { StartWithEsp(); }
  void StartWithEsp() {
    InstallEsp();
    // The tests call the backup functions directly, so the handle of the file system they use is
    // set here by hand.
    gCapsule.BootFsHandle = EspHandle();
  }
  // Byte values count up and wrap after 255, so byte 300 holds 44.
  Bytes Pattern(size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
  }
};

TEST_F(CapsuleBackup, IsWrittenInChunksOfAtMostAPage) {
  const Bytes image = Pattern(10000);
  EXPECT_EQ(WriteCapsuleBackup(image.data(), image.size()), EFI_SUCCESS);
  // Two full pages and the remaining 1808 bytes make up the 10000.
  EXPECT_EQ(esp.WriteRequests(), (std::vector<UINTN>{4096, 4096, 1808}));
  EXPECT_EQ(esp.Contents(kBackup), image);
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

TEST_F(CapsuleBackup, AShortWriteMovesOnByWhatItTook) {
  const Bytes image = Pattern(5000);
  esp.writeLimit = 1500;
  EXPECT_EQ(WriteCapsuleBackup(image.data(), image.size()), EFI_SUCCESS);
  // Each write takes at most 1500 bytes, and the next request covers what is left, up to a page:
  // 5000 left asks for 4096, then 3500, 2000 and 500.
  EXPECT_EQ(esp.WriteRequests(), (std::vector<UINTN>{4096, 3500, 2000, 500}));
  EXPECT_EQ(esp.Contents(kBackup), image);
}

TEST_F(CapsuleBackup, AWriteThatTakesNothingEndsTheLoop) {
  const Bytes image = Pattern(5000);
  // A write that reports success but takes no bytes makes no progress, so repeating it would never
  // end. One request is made and the loop stops.
  esp.writeLimit = 0;
  EXPECT_EQ(WriteCapsuleBackup(image.data(), image.size()), EFI_SUCCESS);
  EXPECT_EQ(esp.WriteRequests(), std::vector<UINTN>{4096});
}

TEST_F(CapsuleBackup, OverALongerFileItLeavesTheOldTail) {
  esp.AddFile(kBackup, Bytes(6000, 0xEE));
  const Bytes image = Pattern(5000);
  EXPECT_EQ(WriteCapsuleBackup(image.data(), image.size()), EFI_SUCCESS);
  Bytes expected = image;
  // resize fills only the added bytes: 5000 of the image are followed by 1000 of the old 0xEE, as
  // the file is not truncated on writing.
  expected.resize(6000, 0xEE);
  EXPECT_EQ(esp.Contents(kBackup), expected);
}

TEST_F(CapsuleBackup, IsReadBackWholeAndDeleted) {
  const Bytes image = Pattern(9000);
  esp.AddFile(kBackup, image);
  void* buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadCapsuleBackup(&buffer, &size), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Bytes(static_cast<UINT8*>(buffer), static_cast<UINT8*>(buffer) + size), image);
  // The buffer belongs to the caller; it is freed here so that the check for remaining driver
  // allocations below can hold.
  Boot().BootServices().FreePool(buffer);
  EXPECT_EQ(DeleteCapsuleBackup(), EFI_SUCCESS);
  EXPECT_FALSE(esp.Exists(kBackup));
  EXPECT_EQ(esp.OpenHandles(), 0u);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleBackup, WithoutAFileReadFindsNothingAndDeleteSucceeds) {
  // Starts out non-null so that the check below proves the read cleared it and did not just leave
  // it alone.
  void* buffer = reinterpret_cast<void*>(1);
  UINTN size = 1;
  EXPECT_EQ(ReadCapsuleBackup(&buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(DeleteCapsuleBackup(), EFI_SUCCESS);
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

TEST_F(CapsuleBackup, AnEmptyFileIsReadAsNoBuffer) {
  esp.AddFile(kBackup, {});
  void* buffer = reinterpret_cast<void*>(1);
  UINTN size = 1;
  EXPECT_EQ(ReadCapsuleBackup(&buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(CapsuleBackup, FailuresOfTheFileSystemAreReturned) {
  esp.failOpen[kBackup] = EFI_WRITE_PROTECTED;
  const Bytes image = Pattern(100);
  EXPECT_EQ(WriteCapsuleBackup(image.data(), image.size()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(DeleteCapsuleBackup(), EFI_WRITE_PROTECTED);
  // Opening the volume comes before opening the file, so this status is returned even though the
  // file's own open failure is still set.
  esp.openVolumeStatus = EFI_MEDIA_CHANGED;
  EXPECT_EQ(WriteCapsuleBackup(image.data(), image.size()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

TEST_F(CapsuleBackup, AWholeBackupIsAppliedByTheRunWithoutANewBackup) {
  FmpDouble fmp;
  InstallFmp(fmp);
  Bytes backup = FmpCapsule({PayloadSpec{.image = {0x42}}});
  // The capsule's own header gives its size, so the extra 300 bytes must be ignored and not make
  // the backup count as torn.
  backup.resize(backup.size() + 300, 0xEE);  // an old longer file's tail
  esp.AddFile(kBackup, backup);
  // Forgets earlier records, so that the empty write list below speaks for the run alone.
  esp.ClearRecords();

  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  ASSERT_EQ(fmp.calls.size(), 1u);
  EXPECT_EQ(fmp.calls[0].image, Bytes{0x42});
  EXPECT_TRUE(esp.WriteRequests().empty()) << "a backup is not backed up again";
  EXPECT_FALSE(esp.Exists(kBackup));
  EXPECT_EQ(gCapsule.BackupBeforeApply, FALSE);
}

TEST_F(CapsuleBackup, ATornBackupIsDeletedAndNothingIsApplied) {
  FmpDouble fmp;
  InstallFmp(fmp);
  const Bytes capsule = FmpCapsule({PayloadSpec{}});
  // The cuts lie around the 28-byte capsule header: nothing at all, part of it, one byte short of
  // it, the header with no body, and the whole capsule less its last byte.
  for (size_t kept : {0ul, 10ul, 27ul, 28ul, capsule.size() - 1}) {
    esp.AddFile(kBackup, Bytes(capsule.begin(), capsule.begin() + kept));
    EXPECT_EQ(RunCapsuleRun(), std::nullopt) << kept;
    EXPECT_FALSE(esp.Exists(kBackup)) << kept;
  }
  EXPECT_TRUE(fmp.calls.empty());
  EXPECT_FALSE(ReportAt(0));
}

TEST_F(CapsuleBackup, APowerLossAtAnyChunkOfTheBackupLeavesTheDeviceAsItWas) {
  FmpDouble fmp;
  Bytes capsule = FmpCapsule({PayloadSpec{.image = Bytes(9000, 0x5C)}});
  // The capsule is a little over 9000 bytes, which makes two chunks of 4096 and a smaller third,
  // so the indexes 0 to 2 cover them all.
  for (size_t loseAt = 0; loseAt < 3; ++loseAt) {
    SCOPED_TRACE(loseAt);
    CapsuleMachine machine;
    machine.capsuleHobs = {capsule};
    PowerOn(machine);
    InstallEsp();
    InstallFmp(fmp);
    esp.ClearRecords();
    esp.onWrite = [&](size_t index) {
      // Throwing from inside the write ends the boot in the middle of the backup, and
      // RunCapsuleRun returns the reset type carried by the exception.
      if (index == loseAt) throw sim::BootEnded{sim::BootEnded::Reason::Reset, EfiResetCold, EFI_SUCCESS};
    };
    EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
    EXPECT_TRUE(fmp.calls.empty()) << "the power went during the backup";
    EXPECT_TRUE(esp.Exists(kBackup));
    // The callback refers to loseAt, which belongs to the loop, and must not stay set for the next
    // boot or beyond the pass.
    esp.onWrite = nullptr;

    // The next boot has no capsule in memory: the torn backup is all there is.
    NextBoot();
    InstallEsp();
    InstallFmp(fmp);
    EXPECT_EQ(RunCapsuleRun(), std::nullopt);
    EXPECT_FALSE(esp.Exists(kBackup));
    EXPECT_TRUE(fmp.calls.empty());
    EXPECT_FALSE(ReportAt(0));
  }
}

}  // namespace
}  // namespace capsule_test
