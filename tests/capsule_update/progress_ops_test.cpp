// The progress display around SetImage: the calls the display gets, what SetImage's progress
// callback answers, and updates without a display.
#include <gtest/gtest.h>

#include "capsule_update/capsule_processing.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/progress_ops.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

// Each test drives ProcessCapsuleImage with FMP doubles and, where it installs one, a display
// double, then reads what the doubles recorded. Process keeps the capsule in held_, runs the
// driver until it resets and hands back the reset type. The recorded shows give the display's
// side, progressAnswers what SetImage got from its callback. The last test calls the two operation
// tables directly.
class ProgressDisplay : public CapsuleTest {
 protected:
  std::optional<EFI_RESET_TYPE> Process(const Bytes& capsule) {
    // The driver gets a raw pointer into held_, so the bytes stay in place until the next Process
    // replaces them.
    held_ = capsule;
    return RunUntilReset(
        [&] { ProcessCapsuleImage(reinterpret_cast<const EFI_CAPSULE_HEADER*>(held_.data()), nullptr, nullptr); });
  }
  Bytes held_;
};

TEST_F(ProgressDisplay, WithoutADisplayThePayloadIsStillWrittenAndItsReasonFreed) {
  FmpDouble fmp(FmpSpec{.setImageStatus = EFI_DEVICE_ERROR, .abortReason = u"flash busy"});
  InstallFmp(fmp);
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);
  ASSERT_EQ(fmp.calls.size(), 1u);
  // The spec names no progress steps, and the default makes two callback calls; both are answered
  // with success though nothing shows them.
  EXPECT_EQ(fmp.calls[0].progressAnswers, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS}));
  EXPECT_TRUE(display.shows.empty());
  EXPECT_TRUE(display.messages.empty());
  EXPECT_EQ(gCapsule.ProgressDisplay, nullptr);
  // This check proves the abort reason was freed: a reason left in the pool would still be listed
  // as a driver allocation.
  EXPECT_TRUE(Boot().DriverAllocations().empty()) << Boot().Pool().LeakReport();
}

TEST_F(ProgressDisplay, EachPhaseCarriesTheTitleAndArgumentOfItsBeginning) {
  FmpDouble fmp(FmpSpec{.progress = {10, 60, 100}});
  InstallFmp(fmp);
  InstallDisplay();
  display.showAnswer = EFI_DEVICE_ERROR;  // a display that fails changes nothing
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{}})), EfiResetCold);

  // Five calls: one beginning (phase 1), the three updates 10, 60 and 100 (phase 2) and one end
  // (phase 3). Beginning and end carry completion 0.
  ASSERT_EQ(display.shows.size(), 5u);
  const UINT8 phases[] = {1, 2, 2, 2, 3};
  const UINTN completions[] = {0, 10, 60, 100, 0};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(display.shows[i].phase, phases[i]);
    EXPECT_EQ(display.shows[i].title, u"Flash Update Progress");
    EXPECT_EQ(display.shows[i].argument, 0u);
    EXPECT_EQ(display.shows[i].reserved, 0u);
    EXPECT_EQ(display.shows[i].completion, completions[i]);
    EXPECT_EQ(display.shows[i].context1, &gCapsule.ProgressContext1);
    EXPECT_EQ(display.shows[i].context2, &gCapsule.ProgressContext2);
  }
  EXPECT_EQ(gCapsule.ProgressContext1, 5u) << "the cells are the display's";
  EXPECT_EQ(fmp.calls[0].progressAnswers, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}));
  EXPECT_TRUE(display.messages.empty()) << "no message after a success";
}

TEST_F(ProgressDisplay, ADisplayInstalledBetweenTwoPayloadsIsUsedFromTheNextOn) {
  FmpDouble first(FmpSpec{.typeId = kTypeA}), second(FmpSpec{.typeId = kTypeB});
  InstallFmp(first);
  InstallFmp(second);
  // The display appears while the first payload's SetImage is running, after the driver has begun
  // that payload without one.
  first.onSetImage = [&] { InstallDisplay(); };
  EXPECT_EQ(Process(FmpCapsule({PayloadSpec{.typeId = kTypeA}, PayloadSpec{.typeId = kTypeB}})), EfiResetCold);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 1u);
  // The first payload's later callbacks and its end stay silent too, so the choice made before
  // SetImage holds for the whole payload.
  EXPECT_EQ(display.shows.size(), 4u) << "begin, two updates, end: the second payload only";
}

TEST_F(ProgressDisplay, AnErrorIsShownWithItsReasonAndTheMessageMembersAnswer) {
  InstallDisplay();
  ASSERT_EQ(SelectProgressOps(), &ActiveProgressOps);
  EXPECT_EQ(ActiveProgressOps.ProgressError(u"Firmware Update failed", u"why"), EFI_SUCCESS);
  ASSERT_EQ(display.messages.size(), 1u);
  EXPECT_EQ(display.messages[0].reason, u"why");
  EXPECT_EQ(SilentProgressOps.ProgressUpdate(50), EFI_SUCCESS);
}

}  // namespace
}  // namespace capsule_test
