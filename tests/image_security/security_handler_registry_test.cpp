// The handler registry: the order it keeps, its growth, and which handlers a request runs.
#include <string>
#include <vector>

#include "image_security/image_security_state.h"
#include "image_security/security_handler_registry.h"
#include "image_security/security_protocols.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "uefi/status.h"

namespace image_security_test {
namespace {

// What the recording handlers saw, and what each one answers.
struct HandlerCall {
  int handler;
  UINT32 authenticationStatus;
  const EFI_DEVICE_PATH_PROTOCOL* file;
  void* fileBuffer;
  UINTN fileSize;
  BOOLEAN bootPolicy;
};
// Shared by all recorders, appended in call order. Tests that walk the registry twice clear it in
// between, or the second walk's calls would be counted with the first's.
std::vector<HandlerCall> gCalls;
// One slot for each recorder. Recorder N returns slot N, so a test picks which handler warns or
// fails by writing here before the walk.
EFI_STATUS gAnswers[8];

// A handler is a bare function pointer with no context argument, so its number has to be part of
// the function itself. Each N yields a separate function with its own address, which is what lets
// Order() tell the entries apart.
template <int N>
EFI_STATUS Recorder(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer, UINTN FileSize,
                    BOOLEAN BootPolicy) {
  gCalls.push_back({N, AuthenticationStatus, File, FileBuffer, FileSize, BootPolicy});
  return gAnswers[N];
}
// Position n must hold Recorder<n>: Order() reports the index of the matching pointer as the
// recorder number.
constexpr SecurityHandler kRecorders[] = {Recorder<0>, Recorder<1>, Recorder<2>, Recorder<3>,
                                          Recorder<4>, Recorder<5>, Recorder<6>, Recorder<7>};

class RegistryTest : public ImageSecurityTest {
 protected:
  // googletest builds a new fixture object for each test, so clearing the globals here keeps calls
  // and answers from leaking between tests.
  RegistryTest() {
    gCalls.clear();
    for (EFI_STATUS& answer : gAnswers) answer = EFI_SUCCESS;
  }
  // The handlers in registry order, by recorder number.
  static std::vector<int> Order() {
    std::vector<int> order;
    const SecurityHandlerRegistry& r = gImageSecurity.Registry;
    for (UINT32 i = 0; i < r.Count; ++i) {
      for (int n = 0; n < 8; ++n) {
        // A recorder registered twice shows up twice. A handler outside kRecorders, such as
        // RegisteringHandler, matches nothing and is left out without notice.
        if (r.Entries[i].Handler == kRecorders[n]) order.push_back(n);
      }
    }
    return order;
  }
  static std::vector<int> Called() {
    std::vector<int> called;
    for (const HandlerCall& c : gCalls) called.push_back(c.handler);
    return called;
  }
};

TEST_F(RegistryTest, KeepsMeasurementHandlersBehindTheOthersEachInRegistrationOrder) {
  ASSERT_EQ(AddSecurityHandler(kRecorders[0], 0x00000009), EFI_SUCCESS);
  // The measurement entry is registered second yet has to end up last: recorder 2 is put in front
  // of it, which gives 0, 2, 1 and a tail of one.
  ASSERT_EQ(AddSecurityHandler(kRecorders[1], 0x80000004), EFI_SUCCESS);
  ASSERT_EQ(AddSecurityHandler(kRecorders[2], 0x80000001), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(gImageSecurity.Registry.TailCount, 1u);

  // Two measurement entries, then two others.
  gImageSecurity = {};
  ASSERT_EQ(AddSecurityHandler(kRecorders[3], SecOpMeasureImage), EFI_SUCCESS);
  ASSERT_EQ(AddSecurityHandler(kRecorders[4], SecOpMeasureImage), EFI_SUCCESS);
  ASSERT_EQ(AddSecurityHandler(kRecorders[5], SecOpVerifyImage), EFI_SUCCESS);
  ASSERT_EQ(AddSecurityHandler(kRecorders[6], SecOpPathCheck), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<int>{5, 6, 3, 4}));
}

TEST_F(RegistryTest, GrowsBySixteenEntriesKeepingEveryEntryInPlace) {
  // Even turns add recorder 0 for verification and odd turns recorder 1 for measurement. Sixteen
  // turns fill the first block exactly, with eight entries in front and a tail of eight.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(AddSecurityHandler(kRecorders[i % 2], i % 2 ? SecOpMeasureImage : SecOpVerifyImage), EFI_SUCCESS);
  EXPECT_EQ(gImageSecurity.Registry.Capacity, 16u);
  const std::vector<int> before = Order();
  // The seventeenth entry forces the growth. As a measurement handler it belongs at the very end,
  // so the expected order is the old one with 7 appended, and an entry lost or moved in the copy
  // would show up.
  ASSERT_EQ(AddSecurityHandler(kRecorders[7], SecOpMeasureImage), EFI_SUCCESS);
  EXPECT_EQ(gImageSecurity.Registry.Capacity, 32u);
  EXPECT_EQ(gImageSecurity.Registry.Count, 17u);
  std::vector<int> expected = before;
  expected.push_back(7);
  EXPECT_EQ(Order(), expected);
  // One block holds the registry; the old one was given back.
  const auto kept = Boot().ImageAllocations();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size, 32 * sizeof(SecurityHandlerEntry));
}

TEST_F(RegistryTest, StaysIntactWhenItCannotGrow) {
  // Sixteen entries use up the capacity, so the next registration has to allocate. None is a
  // measurement handler, hence the tail count of 0 further down.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(AddSecurityHandler(kRecorders[i % 8], SecOpVerifyImage), EFI_SUCCESS);
  const SecurityHandlerEntry* storage = gImageSecurity.Registry.Entries;
  // Makes the next pool allocation fail, which is the one the growth needs.
  Boot().Pool().FailNth(1);
  EXPECT_EQ(AddSecurityHandler(kRecorders[0], SecOpMeasureImage), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gImageSecurity.Registry.Entries, storage);
  EXPECT_EQ(gImageSecurity.Registry.Count, 16u);
  EXPECT_EQ(gImageSecurity.Registry.Capacity, 16u);
  EXPECT_EQ(gImageSecurity.Registry.TailCount, 0u);
  // gAnswers only serves as a buffer that is not null; the recorders store the pointer and never
  // read through it. All sixteen calls show that the old entries can still be run.
  EXPECT_EQ(RunSecurityHandlers(SecOpVerifyImage, 0, nullptr, gAnswers, 1, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gCalls.size(), 16u);
  // The very same registration now succeeds, so the failed attempt left nothing behind that blocks
  // a later growth.
  EXPECT_EQ(AddSecurityHandler(kRecorders[0], SecOpMeasureImage), EFI_SUCCESS);
}

// One request of the image loader against the three handlers the driver registers (0: platform
// check 0x09, 1: verification 0x80000001, 2: measurement 0x80000004) and an authentication-state
// handler (3: 0x10).
struct Request {
  const char* name;
  bool state;  // FileAuthenticationState rather than FileAuthentication
  bool path;
  bool buffer;
  EFI_STATUS status;
  // Recorder numbers in the order they must run; empty when the request is refused before any
  // handler.
  std::vector<int> called;
};

class DispatchTest : public RegistryTest, public ::testing::WithParamInterface<Request> {};

TEST_P(DispatchTest, RunsTheEligibleHandlersInOrder) {
  ASSERT_EQ(AddSecurityHandler(kRecorders[0], 0x00000009), EFI_SUCCESS);
  // Measurement is registered before verification on purpose. The expected 0, 1, 2 can then come
  // only from the registry's ordering, not from the order of these lines.
  ASSERT_EQ(AddSecurityHandler(kRecorders[2], 0x80000004), EFI_SUCCESS);
  ASSERT_EQ(AddSecurityHandler(kRecorders[1], 0x80000001), EFI_SUCCESS);
  ASSERT_EQ(AddSecurityHandler(kRecorders[3], SecOpAuthState), EFI_SUCCESS);
  gImageSecurity.EndOfDxeReached = TRUE;  // nothing is held back
  const DevicePath file = DevicePath().PciRoot(0).Pci(2, 0).End();
  UINT8 image[16] = {};
  const Request& r = GetParam();
  const EFI_DEVICE_PATH_PROTOCOL* path = r.path ? file.Path() : nullptr;
  // 0x55 can reach a handler only through FileAuthenticationState. FileAuthentication takes no
  // status, so its handlers must see 0. The boot policy is TRUE here so that a handler seeing TRUE
  // proves it was passed on; the state request must arrive with FALSE.
  const EFI_STATUS status =
      r.state ? FileAuthenticationState(nullptr, 0x55, path)
              : FileAuthentication(nullptr, path, r.buffer ? image : nullptr, r.buffer ? sizeof image : 0, TRUE);
  EXPECT_EQ(status, r.status);
  EXPECT_EQ(Called(), r.called);
  // For a refused request gCalls is empty and this loop checks nothing; the comparison with
  // r.called above covers that case.
  for (const HandlerCall& c : gCalls) {
    EXPECT_EQ(c.file, path);
    EXPECT_EQ(c.fileBuffer, r.buffer ? image : nullptr);
    EXPECT_EQ(c.authenticationStatus, r.state ? 0x55u : 0u);
    EXPECT_EQ(c.bootPolicy, r.state ? FALSE : TRUE);
  }
}

// An image brings in handlers 0, 1 and 2 whether or not a path comes with it. A path alone leaves
// just the platform check, because the other two need a buffer. State requests reach handler 3
// alone and are refused without a path.
INSTANTIATE_TEST_SUITE_P(
    Registry, DispatchTest,
    ::testing::Values(Request{"ImageWithPath", false, true, true, EFI_SUCCESS, {0, 1, 2}},
                      Request{"ImageWithoutPath", false, false, true, EFI_SUCCESS, {0, 1, 2}},
                      Request{"PathAlone", false, true, false, EFI_SUCCESS, {0}},
                      Request{"NeitherPathNorImage", false, false, false, EFI_INVALID_PARAMETER, {}},
                      Request{"AuthenticationState", true, true, false, EFI_SUCCESS, {3}},
                      Request{"AuthenticationStateWithoutPath", true, false, false, EFI_INVALID_PARAMETER, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AWarningGoesOnAndTheFirstErrorEndsTheWalk) {
  for (int n = 0; n < 4; ++n) ASSERT_EQ(AddSecurityHandler(kRecorders[n], SecOpVerifyImage), EFI_SUCCESS);
  UINT8 image[4] = {};
  // A warning status lacks the high bit that marks an EFI error, so the walk continues. The
  // warning is not handed back either: the result is plain EFI_SUCCESS.
  gAnswers[0] = EFI_WARN_STALE_DATA;
  EXPECT_EQ(RunSecurityHandlers(SecOpVerifyImage, 0, nullptr, image, 4, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Called(), (std::vector<int>{0, 1, 2, 3}));

  gCalls.clear();
  gAnswers[1] = EFI_SECURITY_VIOLATION;
  // Two different errors, so the result tells which one ended the walk. Recorder 2 must not run at
  // all, and its EFI_ACCESS_DENIED must not replace the first error.
  gAnswers[2] = EFI_ACCESS_DENIED;
  EXPECT_EQ(RunSecurityHandlers(SecOpVerifyImage, 0, nullptr, image, 4, FALSE), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Called(), (std::vector<int>{0, 1}));
}

// Registers recorder 5 behind itself the first time it runs.
EFI_STATUS RegisteringHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  // 9 lies outside the recorder numbers 0 to 7, so this handler cannot be mistaken for one of them
  // in Called().
  gCalls.push_back({9, 0, nullptr, nullptr, 0, FALSE});
  // The call was recorded just above, so a size of 1 means this is the first one. Without the
  // check every further run would add recorder 5 again.
  if (gCalls.size() == 1) (void)AddSecurityHandler(kRecorders[5], SecOpVerifyImage);
  return EFI_SUCCESS;
}

TEST_F(RegistryTest, AHandlerRegisteredDuringTheWalkRunsInThatWalk) {
  ASSERT_EQ(AddSecurityHandler(RegisteringHandler, SecOpVerifyImage), EFI_SUCCESS);
  // With a measurement entry present, recorder 5 is inserted in the middle: the registry goes from
  // 9, 2 to 9, 5, 2 while the walk stands at 9. The walk must neither miss 5 nor run 2 twice.
  ASSERT_EQ(AddSecurityHandler(kRecorders[2], SecOpMeasureImage), EFI_SUCCESS);
  UINT8 image[4] = {};
  EXPECT_EQ(RunSecurityHandlers(SecOpVerifyImage | SecOpMeasureImage, 0, nullptr, image, 4, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Called(), (std::vector<int>{9, 5, 2}));
}

TEST_F(RegistryTest, AnEmptyRegistryLetsEveryRequestWithAPathOrImagePass) {
  const DevicePath file = DevicePath().PciRoot(0).End();
  UINT8 image[4] = {};
  // As in the dispatch test, set so that no request is deferred and each status is the final
  // answer.
  gImageSecurity.EndOfDxeReached = TRUE;
  EXPECT_EQ(FileAuthentication(nullptr, file.Path(), image, 4, FALSE), EFI_SUCCESS);
  EXPECT_EQ(FileAuthentication(nullptr, file.Path(), nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(FileAuthentication(nullptr, nullptr, image, 4, FALSE), EFI_SUCCESS);
  EXPECT_EQ(FileAuthenticationState(nullptr, 0, file.Path()), EFI_SUCCESS);
}

}  // namespace
}  // namespace image_security_test
