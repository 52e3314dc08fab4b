// Applying one capsule: wrappers, handlers of other kinds, the FMP instances a payload goes to,
// embedded drivers, the refusals that leave everything as it was, and the clean-up before the
// cold reset.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "capsule_update/capsule_processing.h"
#include "capsule_update/capsule_update_state.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "tests/capsule_update/fmp_test_driver/fmp_test_driver.h"
#include "uefi/guids.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

// A file that can't be opened fails the test through EXPECT_TRUE but does not end it, so the
// caller goes on with empty bytes. The braces pick the iterator-range constructor, since stream
// iterators are no byte values.
Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one capsule straight through ProcessCapsuleImage, without the run around it, so a test sets
// the gCapsule fields it depends on (BackupBeforeApply, the initial FMP handles) by itself.
// Process returns nullopt when processing came back to its caller without a reset, and the reset
// type when it ended the boot.
class CapsuleProcessing : public CapsuleTest {
 protected:
  // Processes the capsule as from memory (no file); the reset it ended with, if any.
  std::optional<EFI_RESET_TYPE> Process(const Bytes& capsule, const CHAR16* fileName = nullptr,
                                        EFI_FILE_PROTOCOL* file = nullptr) {
    // The copy lives in the fixture, not in the call, so a pointer handed to a handler can still
    // be compared with Held() afterwards. A second Process replaces these bytes, and earlier
    // pointers must not be used after it.
    held_ = capsule;
    return RunUntilReset(
        [&] { ProcessCapsuleImage(reinterpret_cast<const EFI_CAPSULE_HEADER*>(held_.data()), fileName, file); });
  }
  const Bytes& Held() const { return held_; }

 private:
  Bytes held_;
};

// Follows one payload all the way: the call the instance gets, the untouched capsule, the report,
// and a pool without leftovers. The values differ from each other (index 4, five image bytes,
// three vendor bytes), so a mixed-up field shows.
TEST_F(CapsuleProcessing, AFmpPayloadGoesToItsInstanceIsReportedAndEndsInAColdReset) {
  FmpDouble fmp(FmpSpec{.vendorCodeBytes = 3, .scribble = true});
  InstallFmp(fmp);
  InstallPathText();
  PayloadSpec payload;
  payload.imageIndex = 4;
  payload.image = {1, 2, 3, 4, 5};
  payload.vendorCode = {7, 8, 9};

  EXPECT_EQ(Process(FmpCapsule({payload})), EfiResetCold);

  ASSERT_EQ(fmp.calls.size(), 1u);
  EXPECT_EQ(fmp.calls[0].imageIndex, 4);
  EXPECT_EQ(fmp.calls[0].image, payload.image);
  EXPECT_TRUE(fmp.calls[0].vendorCodeGiven);
  // The vendor code is expected directly behind the image in the same buffer: five image bytes put
  // it at offset 5.
  EXPECT_EQ(fmp.calls[0].vendorCodeOffset, 5);
  EXPECT_EQ(fmp.calls[0].vendorCode, payload.vendorCode);
  // Compared with a freshly built capsule, so a change made anywhere in the processed bytes would
  // show.
  EXPECT_EQ(Held(), FmpCapsule({payload})) << "the instance is given a copy, not the capsule";
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, EFI_SUCCESS);
  EXPECT_TRUE(GuidEquals(report->typeId, kTypeA));
  EXPECT_EQ(report->imageIndex, 4);
  EXPECT_EQ(report->target, DevicePathTextDouble::TextOf(fmp.DevicePath()));
  // The reset is no excuse to leave pool memory behind: whatever processing allocated must be
  // freed before it resets.
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(CapsuleProcessing, WithoutVendorCodeTheInstanceIsGivenNone) {
  FmpDouble fmp;
  InstallFmp(fmp);
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);
  ASSERT_EQ(fmp.calls.size(), 1u);
  EXPECT_FALSE(fmp.calls[0].vendorCodeGiven);
}

// The report must carry the GUID of the inner FMP capsule. If the wrapper's header were kept for
// the report, kWrapperGuid1 would be found here instead.
TEST_F(CapsuleProcessing, AWrappedFmpCapsuleIsProcessedAsTheFmpCapsule) {
  FmpDouble fmp;
  InstallFmp(fmp);
  EXPECT_EQ(Process(Capsule(kWrapperGuid1, FmpCapsule({PayloadSpec{}}))), EfiResetCold);
  EXPECT_EQ(fmp.calls.size(), 1u);
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_TRUE(GuidEquals(report->capsuleGuid, kFmpCapsuleGuid));
}

// The outer wrapper is of kind 5 and its content is itself a wrapper of kind 1. Only the outer one
// is taken off, so the inner one counts as a capsule of another kind and goes to the handler
// installed for kWrapperGuid1. The FMP capsule at the core is never reached, hence no instance
// call, no report and no reset.
TEST_F(CapsuleProcessing, AWrapperAroundAWrapperIsOpenedOnceAndGoesToTheHandlerOfTheInnerKind) {
  CapsuleHandlerDouble handler;
  handler.Install(Boot().Protocols(), kWrapperGuid1);
  FmpDouble fmp;
  InstallFmp(fmp);
  const Bytes inner = Capsule(kWrapperGuid1, FmpCapsule({PayloadSpec{}}));

  EXPECT_EQ(Process(Capsule(kWrapperGuid5, inner)), std::nullopt);
  ASSERT_EQ(handler.calls.size(), 1u);
  // The handler gets a pointer into the processed bytes, not a copy: the outer header takes 28
  // bytes and the inner capsule starts right behind it.
  EXPECT_EQ(reinterpret_cast<const UINT8*>(handler.calls[0].capsule), Held().data() + 28);
  EXPECT_EQ(handler.calls[0].size, inner.size());
  EXPECT_TRUE(fmp.calls.empty());
  EXPECT_FALSE(ReportAt(0));
}

// The same bytes are processed twice, before and after the handler is installed, so the handler
// alone makes the difference. Neither pass resets or writes a report, as both belong to FMP
// payloads.
TEST_F(CapsuleProcessing, OtherKindsGoToTheirHandlerOrAreIgnoredWithoutOne) {
  CapsuleHandlerDouble handler;
  const Bytes capsule = Capsule(kOtherCapsuleGuid, Bytes(12, 0x5A));
  EXPECT_EQ(Process(capsule), std::nullopt) << "no handler: ignored";

  handler.Install(Boot().Protocols(), kOtherCapsuleGuid);
  EXPECT_EQ(Process(capsule), std::nullopt);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const UINT8*>(handler.calls[0].capsule), Held().data());
  EXPECT_EQ(handler.calls[0].size, capsule.size());
  EXPECT_FALSE(ReportAt(0));
}

// Two broken headers are tried, one on a plain capsule and one inside a wrapper. A backup is
// requested and a handler is installed, so their staying unused shows that the header check comes
// before both.
TEST_F(CapsuleProcessing, AHeaderThatBreaksTheFormatReachesNoHandlerAndNoBackup) {
  InstallEsp();
  CapsuleHandlerDouble handler;
  handler.Install(Boot().Protocols(), kOtherCapsuleGuid);
  gCapsule.BackupBeforeApply = TRUE;

  Bytes other = Capsule(kOtherCapsuleGuid, Bytes(12, 0));
  // Offset 16 holds the header size and offset 24 the size of the whole capsule. With 28 header
  // bytes and 12 of body the capsule is 40 bytes long, so the header now claims 41, one more than
  // the capsule has.
  PutU32(other, 16, GetU32(other, 24) + 1);
  EXPECT_EQ(Process(other), std::nullopt);
  Bytes wrapped = Capsule(kWrapperGuid1, FmpCapsule({PayloadSpec{}}));
  // The wrapper is 28 bytes longer than its content, so an inner capsule claiming the wrapper's
  // size would run 28 bytes past the end of the buffer.
  PutU32(wrapped, 28 + 24, GetU32(wrapped, 24));  // the inner capsule claims the whole wrapper
  EXPECT_EQ(Process(wrapped), std::nullopt);

  EXPECT_TRUE(handler.calls.empty());
  EXPECT_FALSE(esp.Exists(u"CapUptBkTemp"));
}

// Capsules refused by the body checks: nothing started, reported or reset; the backup, written
// before the checks, stays.
struct Refusal {
  // Becomes part of the test's name through the generator below, so it must be unique in the table
  // and hold only letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything. Each one works
  // out its positions from the bytes it is given.
  void (*breakIt)(Bytes&);
};

// Each entry damages a valid capsule with two items, the driver at index 0 and the payload at
// index 1. Offsets count from kBody, so b.size() - kBody is the first offset outside the body. The
// FMP header takes 8 bytes and the two offsets 16 more, so items can start at 24 at the earliest,
// and 16 lies on the second offset. The four bytes at kBody + 4 hold both the driver count and the
// payload count, so one write clears the two.
const Refusal kRefusals[] = {
    {"LastOffsetAtBodyEnd", [](Bytes& b) { PutU64(b, ItemOffsetField(1), b.size() - kBody); }},
    {"OffsetsEqual", [](Bytes& b) { PutU64(b, ItemOffsetField(1), GetU64(b, ItemOffsetField(0))); }},
    {"FirstItemInsideOffsetList", [](Bytes& b) { PutU64(b, ItemOffsetField(0), 16); }},
    {"NoItems", [](Bytes& b) { PutU32(b, kBody + 4, 0); }},
    {"PayloadImageRunsPastItem",
     [](Bytes& b) {
       // The stored offset leads to the payload item, whose image size sits 24 bytes into its
       // header. A size of 0x10000 (65536) bytes reaches past the end of this last item.
       const size_t item = kBody + GetU64(b, ItemOffsetField(1));
       PutU32(b, item + 24, 0x10000);
     }},
};

class CapsuleRefusals : public CapsuleProcessing, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CapsuleRefusals, StartNothingReportNothingAndDoNotReset) {
  InstallEsp();
  // An instance of the payload's own type is present, so an empty call list means that the capsule
  // was refused and not that nothing matched.
  FmpDouble fmp(FmpSpec{.typeId = kEmbeddedFmpTypeId});
  InstallFmp(fmp);
  gCapsule.BackupBeforeApply = TRUE;
  FmpCapsuleSpec spec;
  spec.drivers = {ReadFile(FMP_TEST_DRIVER_EFI)};
  spec.payloads = {PayloadSpec{.typeId = kEmbeddedFmpTypeId}};
  Bytes capsule = FmpCapsule(spec);
  // The damage is done to the finished capsule, and the damaged bytes are what the backup is
  // compared with below.
  GetParam().breakIt(capsule);
  // The embedded driver would add an FMP instance when started, so an unchanged handle count shows
  // that it never ran, even though the driver itself is a valid image.
  const size_t handlesBefore = Boot().Protocols().HandlesWith(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID).size();

  EXPECT_EQ(Process(capsule), std::nullopt);

  EXPECT_EQ(Boot().Protocols().HandlesWith(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID).size(), handlesBefore)
      << "the embedded driver was started";
  EXPECT_TRUE(fmp.calls.empty());
  EXPECT_FALSE(ReportAt(0));
  EXPECT_EQ(esp.Contents(u"CapUptBkTemp"), capsule) << "the backup is written before the checks and stays";
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

INSTANTIATE_TEST_SUITE_P(BodyRules, CapsuleRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Two instances claim the default type and one of another type stands between them. The first
// succeeds and the second fails: the report takes its status from the last call but its target
// from the first match, so its two fields describe different instances here.
TEST_F(CapsuleProcessing, APayloadGoesToEveryClaimingInstanceInHandleOrderAndTheLastAnswerIsReported) {
  FmpDouble first(FmpSpec{.scribble = true}), other(FmpSpec{.typeId = kTypeB}),
      second(FmpSpec{.setImageStatus = EFI_DEVICE_ERROR});
  InstallFmp(first);
  InstallFmp(other);
  InstallFmp(second);
  InstallPathText();

  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);

  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 1u);
  EXPECT_TRUE(other.calls.empty());
  // The first instance is set to scribble, so intact bytes at the second show that the buffer was
  // not passed on from one to the next.
  EXPECT_EQ(second.calls[0].image, PayloadSpec{}.image) << "each instance has a copy of its own";
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, EFI_DEVICE_ERROR);
  EXPECT_EQ(report->target, DevicePathTextDouble::TextOf(first.DevicePath())) << "the target is the first match";
}

// The payload's type appears only in the second descriptor, so no instance counts as a match. The
// capsule was still processed: it gets a report with EFI_NOT_FOUND and an empty target, and the
// cold reset follows as after a written payload.
TEST_F(CapsuleProcessing, OnlyTheFirstDescriptorOfAnInstanceIsLookedAt) {
  FmpDouble secondMatches(FmpSpec{.typeId = kTypeB, .secondTypeId = kTypeA});
  InstallFmp(secondMatches);
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);
  EXPECT_TRUE(secondMatches.calls.empty());
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, EFI_NOT_FOUND);
  EXPECT_EQ(report->target, u"");
}

// Which instances a payload of this header version and hardware instance reaches.
struct MatchCase {
  const char* name;
  UINT32 payloadVersion;
  UINT64 payloadInstance;
  FmpSpec instance;
  // Whether the instance must receive the image. The reset is expected either way.
  bool written;
};

// An instance number of zero in the payload matches any hardware, and a version 1 payload has its
// number ignored. Otherwise the numbers must be equal, and the descriptor must be of version 3 to
// have one. The sizes sit on either side of a field's end: the type GUID covers bytes 4 to 19, so
// 20 bytes suffice and 19 do not, and the hardware instance covers bytes 104 to 111, so 112
// suffice and 111 do not.
const MatchCase kMatchCases[] = {
    {"VersionOneIgnoresTheInstance", 1, 5, FmpSpec{.hardwareInstance = 9, .descriptorVersion = 3}, true},
    {"AnyInstanceWhenZero", 2, 0, FmpSpec{.hardwareInstance = 9, .descriptorVersion = 3}, true},
    {"SameInstance", 2, 9, FmpSpec{.hardwareInstance = 9, .descriptorVersion = 3}, true},
    {"OtherInstance", 2, 8, FmpSpec{.hardwareInstance = 9, .descriptorVersion = 3}, false},
    {"DescriptorWithoutInstance", 2, 9, FmpSpec{.hardwareInstance = 9, .descriptorVersion = 2}, false},
    {"DescriptorTooShortForTheType", 2, 0, FmpSpec{.reportedInfoSize = 19}, false},
    {"DescriptorHoldingJustTheType", 2, 0, FmpSpec{.reportedInfoSize = 20}, true},
    {"DescriptorTooShortForTheInstance", 2, 9, FmpSpec{.hardwareInstance = 9, .reportedInfoSize = 111}, false},
    {"DescriptorHoldingTheInstance", 2, 9, FmpSpec{.hardwareInstance = 9, .reportedInfoSize = 112}, true},
    {"NoDescriptorBuffer", 2, 0, FmpSpec{.firstInfoStatus = EFI_UNSUPPORTED}, false},
};

class InstanceMatching : public CapsuleProcessing, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(InstanceMatching, FollowsTheHeaderVersionAndTheFirstDescriptorWithinItsSize) {
  FmpDouble fmp(GetParam().instance);
  InstallFmp(fmp);
  PayloadSpec payload;
  payload.version = GetParam().payloadVersion;
  payload.hardwareInstance = GetParam().payloadInstance;
  payload.image = {0xAA, 0xBB};

  // The cold reset is expected in the cases without a match as well, so the call count below is
  // what tells the cases apart.
  EXPECT_EQ(Process(FmpCapsule({payload})), EfiResetCold);
  ASSERT_EQ(fmp.calls.size(), GetParam().written ? 1u : 0u);
  // The version 1 case matters most here: a header without the hardware instance would end at 32,
  // and an image looked for there would come out shifted by eight bytes.
  if (GetParam().written) EXPECT_EQ(fmp.calls[0].image, payload.image) << "the image is always at offset 40";
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

INSTANTIATE_TEST_SUITE_P(Instances, InstanceMatching, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An instance may hand back an allocated package version name along with its descriptors, and the
// caller then owns it. The pool check at the end fails if that string is forgotten.
TEST_F(CapsuleProcessing, APackageVersionNameHandedBackIsFreed) {
  FmpDouble fmp(FmpSpec{.packageVersionName = true});
  InstallFmp(fmp);
  InstallPathText();
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);
  EXPECT_EQ(fmp.calls.size(), 1u);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

// The reason string from SetImage belongs to the caller, which has to show it before freeing it.
// The failure doesn't stop the flow: the status goes into the report and the cold reset still
// comes.
TEST_F(CapsuleProcessing, AFailureWithAReasonIsShownAndTheReasonFreed) {
  FmpDouble fmp(FmpSpec{.setImageStatus = EFI_ABORTED, .abortReason = u"battery low"});
  InstallFmp(fmp);
  InstallDisplay();
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_EQ(display.messages[0].message, u"Firmware Update failed");
  EXPECT_EQ(display.messages[0].reason, u"battery low");
  EXPECT_EQ(display.messages[0].flag, TRUE);
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, EFI_ABORTED);
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

// Processing has to tell instances that came with the capsule from those that were there before,
// and InitialFmpHandles is what it compares with. Process skips the step of a run that fills the
// list, so the test builds it by hand.
TEST_F(CapsuleProcessing, EmbeddedDriversServeTheirPayloadsAndTheirInstancesAreRemoved) {
  FmpDouble resident(FmpSpec{.typeId = kEmbeddedFmpTypeId});
  InstallFmp(resident);
  gCapsule.InitialFmpHandles = nullptr;
  // The snapshot of a run: the resident instance was there before the capsule.
  EFI_HANDLE* snapshot = nullptr;
  ASSERT_EQ(
      Boot().BootServices().AllocatePool(EfiBootServicesData, sizeof(EFI_HANDLE), reinterpret_cast<void**>(&snapshot)),
      EFI_SUCCESS);
  snapshot[0] = resident.Handle();
  gCapsule.InitialFmpHandles = snapshot;
  // Handle list and count belong together: with one resident instance listed, any other FMP handle
  // found later counts as brought by the capsule.
  gCapsule.InitialFmpCount = 1;

  FmpCapsuleSpec spec;
  spec.drivers = {ReadFile(FMP_TEST_DRIVER_EFI)};
  spec.payloads = {PayloadSpec{.typeId = kEmbeddedFmpTypeId, .image = {0xE0, 0xE1, 0xE2}}};
  EXPECT_EQ(Process(FmpCapsule(spec)), EfiResetCold);

  // The embedded driver is a real image and not a double with a call list, so the variable it
  // writes is how the test sees which image bytes reached it.
  EXPECT_EQ(Variable(u"EmbeddedFmpImage", kEmbeddedFmpVendor), Bytes({0xE0, 0xE1, 0xE2}));
  // The resident instance has the same type and gets the payload too: an embedded driver adds a
  // target and does not replace the existing one.
  EXPECT_EQ(resident.calls.size(), 1u);
  const std::vector<EFI_HANDLE> remaining = Boot().Protocols().HandlesWith(EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID);
  EXPECT_EQ(remaining, std::vector<EFI_HANDLE>{resident.Handle()}) << "the embedded driver's instance is uninstalled";
}

// A driver that can't be loaded is no reason to refuse the capsule. The payload still goes to the
// instance that is already there.
TEST_F(CapsuleProcessing, ADriverThatFailsToLoadIsSkipped) {
  FmpDouble fmp;
  InstallFmp(fmp);
  FmpCapsuleSpec spec;
  spec.drivers = {Bytes(64, 0xCC)};  // not an image
  spec.payloads = {PayloadSpec{}};
  EXPECT_EQ(Process(FmpCapsule(spec)), EfiResetCold);
  EXPECT_EQ(fmp.calls.size(), 1u);
}

TEST_F(CapsuleProcessing, TheBackupIsWrittenFirstAndDeletedBeforeTheReset) {
  InstallEsp();
  FmpDouble fmp;
  InstallFmp(fmp);
  const Bytes capsule = FmpCapsule({PayloadSpec{}});
  Bytes backupDuringUpdate;
  // Reads the backup from inside SetImage, the only moment to see it: it must exist before the
  // first write to the device and be gone by the time Process returns.
  fmp.onSetImage = [&] { backupDuringUpdate = esp.Contents(u"CapUptBkTemp"); };
  gCapsule.BackupBeforeApply = TRUE;

  EXPECT_EQ(Process(capsule), EfiResetCold);
  EXPECT_EQ(backupDuringUpdate, capsule);
  EXPECT_FALSE(esp.Exists(u"CapUptBkTemp"));
  // The volume that took the backup is remembered in the shared state.
  EXPECT_EQ(gCapsule.BootFsHandle, EspHandle());
}

// The backup holds the inner capsule without its wrapper, so a later boot that reads it back finds
// an FMP capsule directly.
TEST_F(CapsuleProcessing, AWrappedCapsuleIsBackedUpAsItsFmpCapsule) {
  InstallEsp();
  FmpDouble fmp;
  InstallFmp(fmp);
  const Bytes inner = FmpCapsule({PayloadSpec{}});
  Bytes backup;
  fmp.onSetImage = [&] { backup = esp.Contents(u"CapUptBkTemp"); };
  gCapsule.BackupBeforeApply = TRUE;
  EXPECT_EQ(Process(Capsule(kWrapperGuid1, inner)), EfiResetCold);
  EXPECT_EQ(backup, inner);
}

TEST_F(CapsuleProcessing, WithoutBackupRequestNoBackupIsWritten) {
  InstallEsp();
  FmpDouble fmp;
  InstallFmp(fmp);
  // The check sits in the callback because a backup deleted before the reset would go unnoticed
  // afterwards. The call count below shows that the callback did run.
  fmp.onSetImage = [&] { EXPECT_FALSE(esp.Exists(u"CapUptBkTemp")); };
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);
  EXPECT_EQ(fmp.calls.size(), 1u);
}

// The file must outlive the write to the device, so that a loss of power in the middle leaves
// something to apply again. It is therefore looked for twice, during SetImage and after the reset.
TEST_F(CapsuleProcessing, TheCapsuleFileIsDeletedOnceItsPayloadsAreHandedOver) {
  InstallEsp();
  FmpDouble fmp;
  InstallFmp(fmp);
  const Bytes capsule = FmpCapsule({PayloadSpec{}});
  esp.AddFile(u"EFI\\UpdateCapsule\\A.CAP", capsule);
  EFI_FILE_PROTOCOL* root = nullptr;
  ASSERT_EQ(esp.Protocol()->OpenVolume(esp.Protocol(), &root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* file = nullptr;
  // Opened for writing as well as reading, because deleting through a file handle needs write
  // access.
  ASSERT_EQ(root->Open(root, &file, const_cast<CHAR16*>(u"EFI\\UpdateCapsule\\A.CAP"),
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_SUCCESS);
  bool presentDuringUpdate = false;
  fmp.onSetImage = [&] { presentDuringUpdate = esp.Exists(u"EFI\\UpdateCapsule\\A.CAP"); };

  EXPECT_EQ(Process(capsule, u"A.CAP", file), EfiResetCold);
  EXPECT_TRUE(presentDuringUpdate);
  EXPECT_FALSE(esp.Exists(u"EFI\\UpdateCapsule\\A.CAP"));
  std::optional<Report> report = ReportAt(0);
  ASSERT_TRUE(report);
  // The report has the name as it was passed to Process, without the directory.
  EXPECT_EQ(report->fileName, u"A.CAP");
  (void)root->Close(root);
  // The test closes only the root, so a count of zero means that processing has closed the file's
  // own handle. The caller must not use that handle after the call.
  EXPECT_EQ(esp.OpenHandles(), 0u);
}

}  // namespace
}  // namespace capsule_test
