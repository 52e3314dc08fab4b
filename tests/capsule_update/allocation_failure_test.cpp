// Runs whose pool allocations fail: each allocation of a run failing in turn never crashes and
// leaves the pool holding only what the driver keeps, and each allocation the driver makes has
// the outcome its failure is meant to have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "capsule_update/capsule_listing.h"
#include "capsule_update/capsule_update_state.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/protocols/firmware_management.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

// The OsIndications bit by which UEFI asks for capsules to be taken from files on the ESP.
constexpr UINT64 kFileDelivery = 0x4;

// Fixture for two kinds of test: Sweep fails the allocations of a run one at a time by number,
// while FailSize picks out a single allocation by its size. Both look at Kept afterwards to see
// what the driver still holds.
class AllocationFailure : public CapsuleTest {
 protected:
  std::u16string InDirectory(std::u16string_view name) {
    return std::u16string(kCapsuleDirectory) + u"\\" + std::u16string(name);
  }
  // A first boot of a machine whose state is as new, with its ESP, two FMP instances of type A,
  // the display, the path text and a handler of the other kind.
  void Fresh(std::vector<Bytes> hobs = {}) {
    // Sweep calls this many times within one test, so variables and files left by the previous
    // pass must go before the machine is powered on again.
    nv.Replace({});
    esp.Clear();
    // Without this, a flash recorded in an earlier pass could satisfy a check in a later one.
    for (FmpDouble* fmp : {&first, &second}) {
      fmp->calls.clear();
      fmp->flash.clear();
    }
    handler.calls.clear();
    CapsuleMachine machine;
    machine.capsuleHobs = std::move(hobs);
    // PowerOn comes before the installs because they register their protocols with the boot it
    // creates.
    PowerOn(machine);
    InstallEsp();
    InstallFmp(first);
    InstallFmp(second);
    InstallDisplay();
    InstallPathText();
    handler.Install(Boot().Protocols(), kOtherCapsuleGuid);
  }
  // What the driver holds beyond what it keeps for the boot (the run's snapshot when a reset cut
  // the run short, the name of a deferred file).
  std::vector<sim::Allocation> Kept() {
    std::vector<sim::Allocation> kept = Boot().DriverAllocations();
    // The two addresses are read from gCapsule at the time of the call, so Kept has to be called
    // while the state of the run in question is still there.
    std::erase_if(kept, [](const sim::Allocation& a) {
      return a.address == gCapsule.InitialFmpHandles || a.address == gCapsule.PendingFlashName;
    });
    return kept;
  }
  // Sizes stand in for addresses, which need not agree between two runs. They are sorted because
  // std::includes requires sorted ranges.
  static std::vector<UINTN> Sizes(const std::vector<sim::Allocation>& allocations) {
    std::vector<UINTN> sizes;
    for (const sim::Allocation& a : allocations) sizes.push_back(a.size);
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }
  // Every allocation request of the run failing in turn (the first, then the second, ...),
  // after `setUp` made the machine; `check` looks at each outcome. A run that ends without a
  // reset holds nothing more; one that a reset cuts short holds at most what the run without a
  // failure held at its reset (the work in hand: a listing, a file's data).
  void Sweep(const std::function<void()>& setUp,
             const std::function<void(UINT64 failing, std::optional<EFI_RESET_TYPE>)>& check) {
    // The first run has no failure. It counts the requests to fail later and records what is held
    // at its end, the yardstick for the runs that follow. If the checkpoint goes from 40 to 52,
    // for example, there are 12 requests and 12 further runs.
    setUp();
    const UINT64 start = Boot().Pool().Checkpoint();
    const std::optional<EFI_RESET_TYPE> baseline = RunCapsuleRun();
    const UINT64 requests = Boot().Pool().Checkpoint() - start;
    const std::vector<UINTN> heldAtReset = Sizes(Kept());
    check(0, baseline);
    // Guards against a sweep that passes because the run barely allocated anything.
    ASSERT_GT(requests, 5u);
    for (UINT64 n = 1; n <= requests; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(requests) + " fails");
      setUp();
      // Armed only after setUp, on the pool of the boot it has just made, so that request n is
      // counted from the run and not from the preparation.
      Boot().Pool().FailNth(n);
      const std::optional<EFI_RESET_TYPE> reset = RunCapsuleRun();
      // Exactly one failure shows that the run really reached request n and that only this one was
      // refused.
      EXPECT_EQ(Boot().Pool().InjectedFailures(), 1u);
      if (reset) {
        const std::vector<UINTN> held = Sizes(Kept());
        // A multiset test: with 24, 300 and 808 held by the first run, holding 24 and 808 passes,
        // but holding 24 twice fails.
        EXPECT_TRUE(std::includes(heldAtReset.begin(), heldAtReset.end(), held.begin(), held.end()))
            << Boot().Pool().LeakReport(Kept());
      } else {
        EXPECT_TRUE(Kept().empty()) << Boot().Pool().LeakReport(Kept());
      }
      check(n, reset);
    }
  }
  // Refuses any request of exactly this size, not just the first, so a test must choose contents
  // that give its target a size of its own. The size is captured by value because the pool calls
  // the predicate after this method has returned.
  void FailSize(UINTN size) {
    Boot().Pool().FailWhen([size](const sim::AllocationRequest& r) { return r.size == size; });
  }

  FmpDouble first, second;
  CapsuleHandlerDouble handler;
};

TEST_F(AllocationFailure, EachAllocationOfAFilePassFailingInTurn) {
  const Bytes fmpCapsule = FmpCapsule({PayloadSpec{.image = Bytes(300, 0x3C)}});
  Sweep(
      [&] {
        Fresh();
        // One file for each path: A is deferred and stays, B goes to the other handler and C to
        // the two FMP instances.
        esp.AddFile(InDirectory(u"A.DEF"), Capsule(kDeferredGuid1, Bytes(8, 0)));
        esp.AddFile(InDirectory(u"B.OTH"), Capsule(kOtherCapsuleGuid, Bytes(8, 0)));
        esp.AddFile(InDirectory(u"C.CAP"), fmpCapsule);
        SetOsIndications(kFileDelivery);
      },
      [&](UINT64 failing, std::optional<EFI_RESET_TYPE> reset) {
        if (failing == 0) {
          EXPECT_EQ(reset, EfiResetCold);
          EXPECT_EQ(first.flash, Bytes(300, 0x3C));
          EXPECT_EQ(second.flash, Bytes(300, 0x3C));
        }
        // Whatever failed, the request was taken once and no file was lost unapplied.
        EXPECT_EQ(OsIndications(), 0u);
        // The two checks tie a file's presence to its outcome: a C still on the ESP rules out a
        // cold reset, and a B that is gone must have reached its handler exactly once.
        if (esp.Exists(InDirectory(u"C.CAP"))) EXPECT_NE(reset, EfiResetCold);
        if (!esp.Exists(InDirectory(u"B.OTH"))) EXPECT_EQ(handler.calls.size(), 1u);
        EXPECT_TRUE(esp.Exists(InDirectory(u"A.DEF")));
        if (reset == EfiResetCold) {
          std::optional<Report> report = ReportAt(0);
          // The report may be absent, since the refused allocation can be one that the report
          // itself needed.
          if (report)
            EXPECT_TRUE(report->status == EFI_SUCCESS || report->status == EFI_OUT_OF_RESOURCES ||
                        report->status == EFI_NOT_FOUND);
        }
      });
}

TEST_F(AllocationFailure, EachAllocationOfAnUpdateFromMemoryFailingInTurn) {
  // The first payload matches the installed instances; the second is of a type no instance has, so
  // its report is EFI_NOT_FOUND in any pass that writes it.
  const Bytes capsule = FmpCapsule({PayloadSpec{.image = {0x51}}, PayloadSpec{.typeId = kTypeB}});
  Sweep([&] { Fresh({capsule}); },
        [&](UINT64 failing, std::optional<EFI_RESET_TYPE> reset) {
          EXPECT_EQ(reset, EfiResetCold) << "a validated capsule resets whatever failed";
          EXPECT_FALSE(esp.Exists(u"CapUptBkTemp"));
          // The reports that could be written follow each other, and CapsuleLast names the last.
          std::vector<Report> reports;
          for (int index : {0, 1})
            if (std::optional<Report> report = ReportAt(index)) reports.push_back(*report);
          // ASSERT_EQ returns from this lambda only; the sweep goes on with its next pass.
          if (failing == 0) ASSERT_EQ(reports.size(), 2u);
          if (reports.empty()) {
            EXPECT_FALSE(Counter(u"CapsuleLast"));
            return;
          }
          // With two reports CapsuleLast names index 1, with one it names index 0. A report that
          // could not be written therefore uses up no number.
          EXPECT_EQ(Counter(u"CapsuleLast"), ReportName(static_cast<int>(reports.size()) - 1));
          if (reports.size() == 2) EXPECT_EQ(reports[1].payloadIndex, 1);
          for (const Report& report : reports) {
            const bool expected =
                report.status == EFI_SUCCESS || report.status == EFI_OUT_OF_RESOURCES || report.status == EFI_NOT_FOUND;
            EXPECT_TRUE(expected) << report.status;
            if (report.payloadIndex == 1) EXPECT_EQ(report.status, EFI_NOT_FOUND) << "no instance of type B";
          }
        });
}

TEST_F(AllocationFailure, AListingWithoutItsArrayIsEmpty) {
  Fresh();
  esp.AddFile(InDirectory(u"A.OTH"), Capsule(kOtherCapsuleGuid, Bytes(8, 0)));
  SetOsIndications(kFileDelivery);
  // 808 bytes: 100 slots of 8 bytes for entry pointers and one more for the closing null.
  FailSize(100 * 8 + 8);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_TRUE(esp.Exists(InDirectory(u"A.OTH")));
  // The request is cleared even though no file could be listed, so it is not repeated on the next
  // boot.
  EXPECT_EQ(OsIndications(), 0u);
  EXPECT_TRUE(Kept().empty()) << Boot().Pool().LeakReport(Kept());
}

TEST_F(AllocationFailure, AListingThatCannotGrowEndsWithTheEntriesItHolds) {
  Fresh();
  for (int i = 0; i < 120; ++i) {
    std::u16string name = u"F000.OTH";
    // Three digits taken from i, so 57 gives F057.OTH and 119 gives F119.OTH; the names sort in
    // the order they were added.
    name[1] = u'0' + i / 100;
    name[2] = u'0' + i / 10 % 10;
    name[3] = u'0' + i % 10;
    esp.AddFile(InDirectory(name), Capsule(kOtherCapsuleGuid, Bytes(8, 0)));
  }
  SetOsIndications(kFileDelivery);
  // 1208 bytes, the array enlarged to 150 slots and its closing null. The first array of 808 bytes
  // is still granted.
  FailSize(150 * 8 + 8);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_EQ(handler.calls.size(), 99u) << "the parent entry and the first 99 files fill 100 slots";
  EXPECT_FALSE(esp.Exists(InDirectory(u"F098.OTH")));
  EXPECT_TRUE(esp.Exists(InDirectory(u"F099.OTH")));
  // 120 files less the 99 handled leaves F099 to F119, which is 21.
  EXPECT_EQ(esp.Names(kCapsuleDirectory).size(), 21u);
  EXPECT_TRUE(Kept().empty()) << Boot().Pool().LeakReport(Kept());
}

TEST_F(AllocationFailure, AnEntryThatCannotBeReadEndsTheListing) {
  Fresh();
  esp.AddFile(InDirectory(u"B.OTH"), Capsule(kOtherCapsuleGuid, Bytes(8, 0)));
  esp.AddFile(InDirectory(u"LONGER-NAME.OTH"), Capsule(kOtherCapsuleGuid, Bytes(8, 0)));
  esp.AddFile(InDirectory(u"A.OTH"), Capsule(kOtherCapsuleGuid, Bytes(8, 0)));
  SetOsIndications(kFileDelivery);
  // LONGER-NAME.OTH has 15 characters, 16 with its terminator, at two bytes each. The other two
  // names are shorter, so their records have another size.
  FailSize(SIZE_OF_EFI_FILE_INFO + 16 * 2);  // the record of LONGER-NAME.OTH
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  // The listing reads entries in the order they were added: B comes before the refused record and
  // is handled, A comes after it and is never seen.
  EXPECT_EQ(handler.calls.size(), 1u);
  EXPECT_FALSE(esp.Exists(InDirectory(u"B.OTH")));
  EXPECT_TRUE(esp.Exists(InDirectory(u"A.OTH")));
  EXPECT_TRUE(Kept().empty()) << Boot().Pool().LeakReport(Kept());
}

TEST_F(AllocationFailure, TheListingIsSortedWithoutItsScratchElement) {
  Fresh();
  esp.AddDirectory(kCapsuleDirectory);
  // Added out of order, so that the sorted result cannot come from the directory order.
  for (const char16_t* name : {u"D", u"B", u"C", u"A"}) esp.AddFile(InDirectory(name), {1});
  EFI_FILE_PROTOCOL* root = nullptr;
  EFI_FILE_PROTOCOL* directory = nullptr;
  ASSERT_EQ(esp.Protocol()->OpenVolume(esp.Protocol(), &root), EFI_SUCCESS);
  ASSERT_EQ(root->Open(root, &directory, const_cast<CHAR16*>(u"\\EFI\\UpdateCapsule"), EFI_FILE_MODE_READ, 0),
            EFI_SUCCESS);
  // The size of a single pointer, which is what the sort asks for as its scratch element.
  FailSize(sizeof(void*));
  EFI_FILE_INFO** entries = ListCapsuleFiles(directory);
  ASSERT_NE(entries, nullptr);
  std::vector<std::u16string> names;
  // The array ends with a null pointer, and the caller owns both the entries and the array. The
  // name is copied out before its entry is freed.
  for (EFI_FILE_INFO** entry = entries; *entry != nullptr; ++entry) {
    names.push_back((*entry)->FileName);
    Boot().BootServices().FreePool(*entry);
  }
  Boot().BootServices().FreePool(entries);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"..", u"A", u"B", u"C", u"D"}));
  // Proves that the scratch request was made and refused; otherwise the sorted names would say
  // nothing about this path.
  EXPECT_GE(Boot().Pool().InjectedFailures(), 1u);
  directory->Close(directory);
  root->Close(root);
}

TEST_F(AllocationFailure, ADeferredNameThatCannotBeCopiedLeavesTheEarlierOne) {
  Fresh();
  esp.AddFile(InDirectory(u"A.DEF"), Capsule(kDeferredGuid1, Bytes(8, 0)));
  esp.AddFile(InDirectory(u"LONGERNAME.DEF"), Capsule(kDeferredGuid1, Bytes(16, 0)));
  SetOsIndications(kFileDelivery);
  // LONGERNAME.DEF has 14 characters and a terminator, so its copy needs 30 bytes; the copy for
  // A.DEF is smaller and succeeds.
  FailSize((14 + 1) * 2);
  EXPECT_EQ(RunCapsuleRun(), EfiResetWarm);
  EXPECT_TRUE(esp.Exists(InDirectory(u"A.DEF")));
  EXPECT_TRUE(esp.Exists(InDirectory(u"LONGERNAME.DEF"))) << "it stays as a deferred file does";
  EXPECT_EQ(Text16(*Variable(u"FlashUpdateImageName", kFlashUpdateGuid), 42, 257), u"EFI/UpdateCapsule/A.DEF");
  // Offset 556 follows the 257 two-byte characters that start at 42. The value is the size of
  // A.DEF, a 28-byte capsule header and 8 bytes of body; the longer file would give 44.
  EXPECT_EQ(GetU32(*Variable(u"FlashUpdateImageName", kFlashUpdateGuid), 556), 36u);
}

TEST_F(AllocationFailure, APayloadWhoseCopyCannotBeMadeIsReportedOutOfResources) {
  Fresh({FmpCapsule({PayloadSpec{.image = Bytes(1000, 0x11)}})});
  // The copy is 1040 bytes, the 1000 of the image and 40 in front of it.
  FailSize(40 + 1000);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_TRUE(first.calls.empty());
  EXPECT_TRUE(second.calls.empty());
  EXPECT_EQ(ReportAt(0)->status, EFI_OUT_OF_RESOURCES);
}

TEST_F(AllocationFailure, ADescriptorBufferThatCannotBeHadEndsTheSearch) {
  Fresh({FmpCapsule({PayloadSpec{}})});
  // Without a descriptor buffer no instance can be matched to the payload, so the report says
  // EFI_NOT_FOUND and has no target.
  FailSize(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_TRUE(first.calls.empty());
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, EFI_NOT_FOUND);
  EXPECT_EQ(report->target, u"");
}

TEST_F(AllocationFailure, AReportWhoseRecordCannotBeHadIsNotWritten) {
  Fresh({FmpCapsule({PayloadSpec{}})});
  // With no path text to add its length, the record has the size refused on the next line.
  pathText.answerNull = true;
  FailSize(72);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  // The flash goes through all the same: failing to record the result does not undo or prevent the
  // update.
  EXPECT_EQ(first.flash, PayloadSpec{}.image);
  EXPECT_FALSE(ReportAt(0));
  EXPECT_FALSE(Counter(u"CapsuleLast"));
}

TEST_F(AllocationFailure, ABackupThatCannotBeReadStaysForTheNextBoot) {
  Fresh();
  const Bytes backup = FmpCapsule({PayloadSpec{.image = Bytes(777, 0x22)}});
  esp.AddFile(u"CapUptBkTemp", backup);
  // The file is read into a buffer of exactly its own size, so this refuses that buffer.
  FailSize(backup.size());
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_TRUE(esp.Exists(u"CapUptBkTemp"));
  EXPECT_TRUE(first.calls.empty());

  // The new boot has a pool without the refusal, while the ESP keeps its files; its protocols have
  // to be installed again.
  NextBoot();
  InstallEsp();
  InstallFmp(first);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(first.flash, Bytes(777, 0x22));
}

}  // namespace
}  // namespace capsule_test
