// Capsule runs: the order of the sources, the file-delivery request, the counters, the hand-over
// of a deferred file, the HOB walk's bounds, power losses in the middle of an update, and the
// driver image armed by its entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

#include "capsule_update/capsule_update_state.h"
#include "sim/core/boot_ended.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/guids.h"
#include "uefi/hob.h"
#include "uefi/protocols/capsule_trigger.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

// The bit in OsIndications by which the operating system asks for capsule files to be taken from
// the disk.
constexpr UINT64 kFileDelivery = 0x4;

// Drives complete runs over one or more boots. The FMP double and the handler are members of the
// fixture and not of a boot, so their call lists and the flash contents carry over from one Start
// to the next, and the counts in the tests are totals.
class CapsuleRun : public CapsuleTest {
 protected:
  // A boot of a machine with these capsule HOBs, its ESP and one FMP instance of type A.
  void Start(std::vector<Bytes> hobs = {}, bool firstBoot = true) {
    CapsuleMachine machine;
    machine.capsuleHobs = std::move(hobs);
    // NextBoot carries on from the boot before it, so a test finds the variables and files which
    // that boot left. The protocols are installed again after either call.
    if (firstBoot) {
      PowerOn(machine);
    } else {
      NextBoot(machine);
    }
    InstallEsp();
    InstallFmp(fmp);
    handler.Install(Boot().Protocols(), kOtherCapsuleGuid);
  }
  void AddCapsuleFile(std::u16string_view name, Bytes data) {
    esp.AddFile(std::u16string(kCapsuleDirectory) + u"\\" + std::u16string(name), std::move(data));
  }
  bool Present(std::u16string_view name) {
    return esp.Exists(std::u16string(kCapsuleDirectory) + u"\\" + std::u16string(name));
  }

  FmpDouble fmp;
  CapsuleHandlerDouble handler;
};

// The snapshot of FMP handles must be gone when a run ends, even though one instance is installed
// here. The null pointer, the zero count and the empty pool check this together.
TEST_F(CapsuleRun, WithNothingToDoOnlyCapsuleMaxIsWrittenAndNothingResets) {
  Start();
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_EQ(Counter(u"CapsuleMax"), u"Capsule0064");
  EXPECT_FALSE(Counter(u"CapsuleLast"));
  EXPECT_FALSE(Variable(u"FlashUpdateImageName", kFlashUpdateGuid));
  EXPECT_EQ(gCapsule.InitialFmpHandles, nullptr);
  EXPECT_EQ(gCapsule.InitialFmpCount, 0u);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleRun, AnFmpCapsuleInAHobResetsBeforeTheFileRequestIsTaken) {
  Start({FmpCapsule({PayloadSpec{.image = {0x10}}})});
  AddCapsuleFile(u"A.CAP", FmpCapsule({PayloadSpec{.image = {0x20}}}));
  SetOsIndications(kFileDelivery | 0x1);

  // The capsule from memory ends the boot before OsIndications is read, so both bits and the file
  // survive, and the request is served one boot later without being set again.
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(fmp.flash, Bytes{0x10});
  EXPECT_EQ(OsIndications(), kFileDelivery | 0x1);
  EXPECT_TRUE(Present(u"A.CAP"));
  EXPECT_FALSE(esp.Exists(u"CapUptBkTemp"));

  // The boot after it takes the request.
  Start({}, false);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(fmp.flash, Bytes{0x20});
  EXPECT_EQ(OsIndications(), 0x1u) << "only the request bit is cleared";
  EXPECT_FALSE(Present(u"A.CAP"));
  // The report of the second boot follows the first one's Capsule0000, so two reports in all were
  // written.
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0001");
}

// The capsules in memory are of another kind, so they go to the handler and the run continues with
// the files. Capsules found in HOBs turn the backup on for the rest of the run, and the file is
// therefore backed up too, unlike in the next test.
TEST_F(CapsuleRun, OtherCapsulesInHobsDoNotResetAndLaterCapsuleFilesAreBackedUp) {
  const Bytes other = Capsule(kOtherCapsuleGuid, Bytes(8, 1));
  Start({other, other});
  const Bytes file = FmpCapsule({PayloadSpec{}});
  AddCapsuleFile(u"A.CAP", file);
  SetOsIndications(kFileDelivery);
  Bytes backup;
  fmp.onSetImage = [&] { backup = esp.Contents(u"CapUptBkTemp"); };

  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(handler.calls.size(), 2u) << "the walk goes on after each";
  EXPECT_EQ(backup, file);
  EXPECT_FALSE(esp.Exists(u"CapUptBkTemp"));
}

TEST_F(CapsuleRun, WithoutAHobCapsuleFilesAreNotBackedUp) {
  Start();
  AddCapsuleFile(u"A.CAP", FmpCapsule({PayloadSpec{}}));
  SetOsIndications(kFileDelivery);
  // Checked during the write, since a backup deleted before the reset would leave no trace
  // afterwards.
  fmp.onSetImage = [&] { EXPECT_FALSE(esp.Exists(u"CapUptBkTemp")); };
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(fmp.calls.size(), 1u);
}

// The request is used up even when there is nothing to apply, so later boots don't search again.
// The volume handles opened for the search must be closed.
TEST_F(CapsuleRun, ARequestWithoutADirectoryIsClearedAndNothingIsProcessed) {
  Start();
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_EQ(OsIndications(), 0u);
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

TEST_F(CapsuleRun, TheRequestKeepsItsAttributesAndSize) {
  Start();
  // Two bytes rather than the usual eight, and without runtime access. The run clears bit 0x4 in
  // the first byte, so 05 80 becomes 01 80, and writes back the same length and attributes.
  ASSERT_EQ(SetVariable(u"OsIndications", kGlobalVariable, 3, {0x05, 0x80}), EFI_SUCCESS);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  UINT32 attributes = 0;
  EXPECT_EQ(Variable(u"OsIndications", kGlobalVariable, &attributes), (Bytes{0x01, 0x80}));
  EXPECT_EQ(attributes, 3u);
}

// Variant 0 has no variable, variant 1 has one without the request bit, and in variant 2 the bit
// is set but can't be cleared. The last one matters for safety: if files were processed with the
// bit still set, every later boot would start over.
TEST_F(CapsuleRun, NoRequestAMissingOneOrOneThatCannotBeClearedLeavesTheFilesAlone) {
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    CapsuleMachine machine;
    if (variant == 2) machine.variableFaults = {{u"OsIndications", kGlobalVariable, EFI_SUCCESS, EFI_WRITE_PROTECTED}};
    PowerOn(machine);
    InstallEsp();
    InstallFmp(fmp);
    if (variant == 0) nv.Erase(kGlobalVariable, u"OsIndications");
    if (variant == 1) SetOsIndications(0x1);
    // Only a bit other than the request is set.
    if (variant == 2) nv.Put(kGlobalVariable, u"OsIndications", kNvBsRt, Bytes{0x04, 0, 0, 0, 0, 0, 0, 0});
    AddCapsuleFile(u"A.CAP", FmpCapsule({PayloadSpec{}}));
    EXPECT_EQ(RunCapsuleRun(), std::nullopt);
    EXPECT_TRUE(Present(u"A.CAP"));
    EXPECT_TRUE(fmp.calls.empty());
    if (variant == 2) EXPECT_EQ(OsIndications(), kFileDelivery);
    // The volume outlives the boot, so the file is taken away to give the next variant a fresh
    // start.
    esp.Find(kCapsuleDirectory)->children.clear();
  }
}

// A.CAP goes first although B.CAP was added before it. The reset after A.CAP ends the run, and the
// request was already cleared by then, so B.CAP waits until the request is set again.
TEST_F(CapsuleRun, TwoFmpFilesAreAppliedOneRequestAtATime) {
  Start();
  AddCapsuleFile(u"B.CAP", FmpCapsule({PayloadSpec{.image = {0xBB}}}));
  AddCapsuleFile(u"A.CAP", FmpCapsule({PayloadSpec{.image = {0xAA}}}));
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(fmp.flash, Bytes{0xAA});

  Start({}, false);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt) << "the request was taken by the first";
  EXPECT_EQ(fmp.calls.size(), 1u);
  EXPECT_TRUE(Present(u"B.CAP"));

  Start({}, false);
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(fmp.flash, Bytes{0xBB});
  EXPECT_FALSE(Present(u"B.CAP"));
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0001");
}

// A deferred capsule is not applied here. Its path is stored in a variable with forward slashes,
// the file stays on the disk for whoever reads that record, and the reset is a warm one.
TEST_F(CapsuleRun, ADeferredFileIsHandedOverWithAWarmReset) {
  Start();
  AddCapsuleFile(u"UPDATE.CAP", Capsule(kDeferredGuid1, Bytes(32, 0)));
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), EfiResetWarm);
  std::optional<Bytes> record = Variable(u"FlashUpdateImageName", kFlashUpdateGuid);
  ASSERT_TRUE(record);
  EXPECT_EQ(Text16(*record, 42, 257), u"EFI/UpdateCapsule/UPDATE.CAP");
  EXPECT_TRUE(Present(u"UPDATE.CAP"));
  EXPECT_EQ(Counter(u"CapsuleMax"), u"Capsule0064") << "the counters come before the hand-over";
}

TEST_F(CapsuleRun, ADeferredFileWhoseRecordCannotBeWrittenEndsTheRunWithoutAReset) {
  Start();
  // EFI/UpdateCapsule/ has 18 characters, so with this name the path reaches 256 before any
  // terminator. No record is written for a path of this length, and without a record a reset would
  // hand over nothing.
  AddCapsuleFile(std::u16string(238, u'N'), Capsule(kDeferredGuid1, Bytes(32, 0)));
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_FALSE(Variable(u"FlashUpdateImageName", kFlashUpdateGuid));
  EXPECT_TRUE(Present(std::u16string(238, u'N')));
}

// A backup lies ready, but the run looks for it only when there is a HOB list. The rest goes on as
// usual, which CapsuleMax shows.
TEST_F(CapsuleRun, WithoutAHobListTheBackupIsNotLookedAt) {
  CapsuleMachine machine;
  machine.hobList = false;
  PowerOn(machine);
  InstallEsp();
  InstallFmp(fmp);
  esp.AddFile(u"CapUptBkTemp", FmpCapsule({PayloadSpec{}}));
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_TRUE(fmp.calls.empty());
  EXPECT_TRUE(esp.Exists(u"CapUptBkTemp"));
  EXPECT_EQ(Counter(u"CapsuleMax"), u"Capsule0064");
}

// No ESP is installed, so there is neither a backup to find nor a directory to read, and the run
// still ends normally.
TEST_F(CapsuleRun, WithoutABootFileSystemTheBackupAndTheFilesAreSkipped) {
  PowerOn();
  InstallFmp(fmp);
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_EQ(gCapsule.BootFsHandle, nullptr);
  EXPECT_EQ(OsIndications(), 0u) << "the request is taken before the file system is looked for";
}

// A HOB list laid out by hand: HOBs the walk must pass over or stop at.
class HobWalk : public CapsuleRun {
 protected:
  // Writes a header with whatever length the test claims but takes up at least 8 bytes, so a HOB
  // claiming 4 still has a complete header in memory. The body must fit into length - 8, because
  // the list grows only by the claimed length.
  void AppendHob(UINT16 type, UINT16 length, const void* body = nullptr, size_t bodySize = 0) {
    const size_t at = list_.size();
    list_.resize(at + (length < 8 ? 8 : length), 0);
    EFI_HOB_GENERIC_HEADER header{type, length, 0};
    std::memcpy(list_.data() + at, &header, sizeof header);
    if (body != nullptr) std::memcpy(list_.data() + at + 8, body, bodySize);
  }
  // The length argument is what the HOB claims and need not fit the capsule. A complete HOB has 24
  // bytes: 8 of header, then address and length. With a hobLength of 16 only the address is
  // copied.
  void AppendCapsuleHob(const Bytes& capsule, UINT64 length, UINT16 hobLength = sizeof(EFI_HOB_UEFI_CAPSULE)) {
    capsules_.push_back(capsule);
    const UINT64 fields[2] = {reinterpret_cast<UINT64>(capsules_.back().data()), length};
    AppendHob(EFI_HOB_TYPE_UEFI_CAPSULE, hobLength, fields, hobLength >= 24 ? 16 : hobLength - 8);
  }
  // Closes the list and installs it in the current boot, so it has to come after PowerOn and after
  // the last append. The list is copied into 8-byte words because HOBs have to be aligned, and the
  // size is rounded up to whole words.
  void Publish() {
    AppendHob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
    aligned_.assign((list_.size() + 7) / 8, 0);
    std::memcpy(aligned_.data(), list_.data(), list_.size());
    EFI_GUID guid = EFI_HOB_LIST_GUID;
    ASSERT_EQ(Boot().BootServices().InstallConfigurationTable(&guid, aligned_.data()), EFI_SUCCESS);
  }
  std::vector<UINT8> list_;
  // The installed table points into this vector, so it must not be changed until the run is over.
  std::vector<UINT64> aligned_;
  // The HOBs hold the addresses of these bytes. A list never moves its elements, so the addresses
  // stay good as more capsules are added.
  std::list<Bytes> capsules_;
};

TEST_F(HobWalk, CapsulesClaimingMoreThanTheirMemoryAndShortHobsArePassedOver) {
  CapsuleMachine machine;
  // Turns off the machine's own list, which leaves the one built here as the only one to be found.
  machine.hobList = false;
  PowerOn(machine);
  InstallEsp();
  InstallFmp(fmp);
  handler.Install(Boot().Protocols(), kOtherCapsuleGuid);
  const Bytes capsule = FmpCapsule({PayloadSpec{}});
  AppendCapsuleHob(capsule, capsule.size() - 1);  // the capsule claims a byte more than the memory
  // One byte less than the 28-byte capsule header, so not even the header may be read.
  AppendCapsuleHob(capsule, 27);
  AppendCapsuleHob(capsule, capsule.size(), 16);  // too short for its fields
  const Bytes other = Capsule(kOtherCapsuleGuid, Bytes(4, 0));
  AppendCapsuleHob(other, other.size());
  Publish();

  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_TRUE(fmp.calls.empty());
  EXPECT_EQ(handler.calls.size(), 1u) << "the walk reached the HOB after them";
  EXPECT_FALSE(esp.Exists(u"CapUptBkTemp")) << "nothing was backed up from beyond the memory";
}

TEST_F(HobWalk, EndsAtAHobTooShortForItsHeader) {
  CapsuleMachine machine;
  machine.hobList = false;
  PowerOn(machine);
  InstallEsp();
  InstallFmp(fmp);
  // A length of 4 is less than the header itself, so it can't lead to the next HOB. AppendHob
  // still takes 8 bytes for it, and the capsule HOB behind it is well formed: it stays unused only
  // because the walk has ended.
  AppendHob(EFI_HOB_TYPE_MEMORY_POOL, 4);
  const Bytes capsule = FmpCapsule({PayloadSpec{}});
  AppendCapsuleHob(capsule, capsule.size());
  Publish();
  EXPECT_EQ(RunCapsuleRun(), std::nullopt);
  EXPECT_TRUE(fmp.calls.empty());
}

// A power loss at every progress step of an update from a capsule HOB: the next boot finishes it
// from the backup, with one report, and leaves no file behind.
TEST_F(CapsuleRun, AnUpdateFromMemoryInterruptedAtAnyStepIsFinishedFromTheBackup) {
  const Bytes capsule = FmpCapsule({PayloadSpec{.image = {0xC1, 0xC2}}});
  fmp.spec.progress = {20, 40, 60, 80, 100};
  for (size_t loseAt = 0; loseAt < fmp.spec.progress.size(); ++loseAt) {
    SCOPED_TRACE(loseAt);
    // Empties the stored variables, so that each round starts its reports at Capsule0000 again and
    // the check for a single report holds.
    nv.Replace({});
    fmp.flash = {0x01};
    fmp.calls.clear();
    Start({capsule});
    fmp.onProgress = [&](size_t step) {
      // Leaves the update the way a real reset would, by unwinding out of SetImage. The run then
      // reports a cold reset just as after a finished update, and only the unchanged flash tells
      // the two apart.
      if (step == loseAt) throw sim::BootEnded{sim::BootEnded::Reason::Reset, EfiResetCold, EFI_SUCCESS};
    };
    EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
    EXPECT_EQ(fmp.flash, Bytes{0x01}) << "the old image stays";
    fmp.onProgress = nullptr;

    // No capsule HOB this time: memory is lost with the power, so the backup on the ESP is the
    // only source left.
    Start({}, false);
    EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
    EXPECT_EQ(fmp.flash, (Bytes{0xC1, 0xC2}));
    EXPECT_FALSE(esp.Exists(u"CapUptBkTemp"));
    // The interrupted attempt wrote no report, so the finished one takes index 0 and index 1 stays
    // empty.
    EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0000");
    EXPECT_FALSE(ReportAt(1));

    Start({}, false);
    EXPECT_EQ(RunCapsuleRun(), std::nullopt);
    // One interrupted call and one complete call. The third boot finds no backup and adds none.
    EXPECT_EQ(fmp.calls.size(), 2u);
  }
}

// A power loss at every progress step of an update from a capsule file: the file stays, and the
// next request applies it.
TEST_F(CapsuleRun, AnUpdateFromAFileInterruptedAtAnyStepIsAppliedAtTheNextRequest) {
  const Bytes capsule = FmpCapsule({PayloadSpec{.image = {0xF1}}});
  fmp.spec.progress = {25, 50, 75, 100};
  for (size_t loseAt = 0; loseAt < fmp.spec.progress.size(); ++loseAt) {
    SCOPED_TRACE(loseAt);
    fmp.flash = {0x01};
    Start();
    AddCapsuleFile(u"A.CAP", capsule);
    SetOsIndications(kFileDelivery);
    fmp.onProgress = [&](size_t step) {
      if (step == loseAt) throw sim::BootEnded{sim::BootEnded::Reason::Reset, EfiResetCold, EFI_SUCCESS};
    };
    EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
    fmp.onProgress = nullptr;
    EXPECT_TRUE(Present(u"A.CAP"));
    EXPECT_EQ(fmp.flash, Bytes{0x01});

    Start({}, false);
    // The request was cleared before the file was applied, so the loss of power has used it up. It
    // has to be set again, and the file on the disk takes the place of a backup.
    SetOsIndications(kFileDelivery);
    EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
    EXPECT_EQ(fmp.flash, Bytes{0xF1});
    EXPECT_FALSE(Present(u"A.CAP"));
  }
}

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file only marks the test as failed here, and the empty image then makes
  // LoadImage fail in LoadAndStart.
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The driver image itself: its entry point arms a run for every installation of the trigger.
class DriverImage : public CapsuleRun {
 protected:
  // The image goes through the simulated LoadImage and StartImage, so its real entry point runs. A
  // successful start only arms the run and does not perform it.
  void LoadAndStart() {
    image_ = ReadFile(CAPSULE_DRIVER_EFI);
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(
        Boot().BootServices().LoadImage(FALSE, Boot().DriverImage(), nullptr, image_.data(), image_.size(), &handle),
        EFI_SUCCESS);
    ASSERT_EQ(Boot().BootServices().StartImage(handle, nullptr, nullptr), EFI_SUCCESS);
  }
  // The protocol has no interface, since its installation alone is the signal. The run happens
  // inside this call, which is why the call is wrapped in RunUntilReset: after a reset, control
  // never comes back to the assertion. Each call starts with a null handle and so installs on a
  // new one.
  std::optional<EFI_RESET_TYPE> InstallTrigger() {
    return RunUntilReset([&] {
      EFI_HANDLE handle = nullptr;
      EFI_GUID guid = CapsuleTriggerProtocolGuid;
      ASSERT_EQ(Boot().BootServices().InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, nullptr),
                EFI_SUCCESS);
    });
  }
  Bytes image_;
};

TEST_F(DriverImage, DoesNothingUntilTheTriggerAndRunsOnEachInstallation) {
  Start();
  LoadAndStart();
  EXPECT_FALSE(Counter(u"CapsuleMax")) << "no run before the trigger";
  EXPECT_EQ(InstallTrigger(), std::nullopt);
  EXPECT_EQ(Counter(u"CapsuleMax"), u"Capsule0064");

  // Writing no data deletes the variable, so finding it afterwards proves that the second
  // installation started a whole run and not just a part of it.
  ASSERT_EQ(SetVariable(u"CapsuleMax", kReportGuid, 0, {}), EFI_SUCCESS);
  AddCapsuleFile(u"A.CAP", Capsule(kOtherCapsuleGuid, Bytes(4, 0)));
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(InstallTrigger(), std::nullopt);
  EXPECT_EQ(Counter(u"CapsuleMax"), u"Capsule0064") << "a second complete run";
  EXPECT_EQ(handler.calls.size(), 1u);
  // A file of another kind is deleted once its handler was called, though no reset follows.
  EXPECT_FALSE(Present(u"A.CAP"));
}

TEST_F(DriverImage, AppliesACapsuleFromAHobAndResetsCold) {
  Start({FmpCapsule({PayloadSpec{.image = {0x77}}})});
  LoadAndStart();
  EXPECT_EQ(InstallTrigger(), EfiResetCold);
  EXPECT_EQ(fmp.flash, Bytes{0x77});
  EXPECT_EQ(Counter(u"CapsuleLast"), u"Capsule0000");
}

}  // namespace
}  // namespace capsule_test

namespace capsule_test {
namespace {

// Counts what is allocated at the moment of the call, not what was ever allocated.
UINTN LiveBytes(const std::vector<sim::Allocation>& allocations) {
  UINTN bytes = 0;
  for (const sim::Allocation& a : allocations) bytes += a.size;
  return bytes;
}

// A 32 MiB payload written to two instances: the pool never holds more than one copy of its item
// beside what the source needs (nothing for memory, the file's data for a file).
TEST_F(CapsuleRun, ALargePayloadIsCopiedOncePerInstanceAndNoMore) {
  constexpr UINTN kImage = 32u << 20;
  const Bytes capsule = FmpCapsule({PayloadSpec{.image = Bytes(kImage, 0x6B)}});
  // The whole item is copied, its 40-byte header along with the image: 33554432 + 40 = 33554472
  // bytes.
  const UINTN item = 40 + kImage;
  FmpDouble secondInstance;
  UINTN peak = 0;
  // Measured inside SetImage, when the copy for that instance is live. If the first instance's
  // copy were still held during the second call, the peak would be about two items and break the
  // limit below.
  auto measure = [&] { peak = std::max(peak, LiveBytes(Boot().DriverAllocations())); };
  fmp.onSetImage = measure;
  secondInstance.onSetImage = measure;

  Start({capsule});
  InstallFmp(secondInstance);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  EXPECT_EQ(fmp.calls.size(), 1u);
  EXPECT_EQ(secondInstance.calls.size(), 1u);
  EXPECT_GE(peak, item);
  // The 64 KiB on top leave room for small allocations such as handle lists and are far too little
  // for a second copy of the item.
  EXPECT_LT(peak, item + 64 * 1024) << "from memory: one copy of the item";
  RecordProperty("peak_pool_bytes_from_memory", std::to_string(peak));

  // The new boot has no capsule HOB, so no backup is made and the peak comes from the file's data
  // and the copy of the item alone.
  peak = 0;
  Start();
  InstallFmp(secondInstance);
  AddCapsuleFile(u"BIG.CAP", capsule);
  SetOsIndications(kFileDelivery);
  EXPECT_EQ(RunCapsuleRun(), EfiResetCold);
  // The total over both boots, one call in each.
  EXPECT_EQ(secondInstance.calls.size(), 2u);
  EXPECT_GE(peak, capsule.size() + item);
  EXPECT_LT(peak, capsule.size() + item + 64 * 1024) << "from a file: its data and one copy of the item";
  RecordProperty("peak_pool_bytes_from_file", std::to_string(peak));
}

}  // namespace
}  // namespace capsule_test
