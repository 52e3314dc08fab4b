// The platform image check: a veto by device path, asked first.
#include <string>
#include <vector>

#include "image_security/handlers/security_handlers.h"
#include "image_security/security_handler_registry.h"
#include "image_security/security_protocols.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "uefi/protocols/platform_image_check.h"

namespace image_security_test {
namespace {

// Registers the platform check handler ahead of a handler that only counts its runs, then calls
// FileAuthentication with a double standing in for the platform. The double gives a preset verdict
// and status and keeps the paths it was asked about. The returned status shows what the loader
// gets, and the count shows whether the chain went on past the check.
struct PlatformCheckDouble {
  // Must stay the first member: Check receives this record's address and casts it back to the
  // whole double.
  PlatformImageCheckProtocol protocol{nullptr, &Check};
  UINT32 verdict = 0;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<const EFI_DEVICE_PATH_PROTOCOL*> asked;

  static EFI_STATUS EFIAPI Check(PlatformImageCheckProtocol* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                 UINT32* Verdict) {
    auto* self = reinterpret_cast<PlatformCheckDouble*>(This);
    EXPECT_EQ(*Verdict, 0u);  // set before the call
    self->asked.push_back(File);
    *Verdict = self->verdict;
    return self->status;
  }
};

// Global because a handler is a plain function with no context argument; the fixture's constructor
// sets it back to 0 for each test.
int gLaterHandlerRuns = 0;
EFI_STATUS LaterHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) {
  ++gLaterHandlerRuns;
  return EFI_SUCCESS;
}

// The platform's answer and what the loader gets.
struct Answer {
  // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  EFI_STATUS status;
  UINT32 verdict;
  EFI_STATUS result;
};

class PlatformCheckTest : public ImageSecurityTest, public ::testing::WithParamInterface<Answer> {
 protected:
  PlatformCheckTest() {
    gLaterHandlerRuns = 0;
    gImageSecurity.EndOfDxeReached = TRUE;  // nothing is held back
    // Registered first so that its refusal can keep LaterHandler from running.
    EXPECT_EQ(AddSecurityHandler(PlatformImageCheckHandler, SecOpPathCheck | SecOpVerifyImage), EFI_SUCCESS);
    EXPECT_EQ(AddSecurityHandler(LaterHandler, SecOpImageRequired | SecOpVerifyImage | SecOpPathCheck), EFI_SUCCESS);
  }
  PlatformCheckDouble check_;
  const DevicePath file_ = DevicePath().PciRoot(0).Pci(0x14, 0).Usb(2).File(u"\\x.efi").End();
  UINT8 image_[16] = {};
};

TEST_P(PlatformCheckTest, RefusesOnlyOnAClearVerdictAndThenNoOtherHandlerRuns) {
  check_.status = GetParam().status;
  check_.verdict = GetParam().verdict;
  Install(PlatformImageCheckProtocolGuid, &check_.protocol);
  const bool refused = GetParam().result == EFI_SECURITY_VIOLATION;
  // With the image and with the path alone.
  EXPECT_EQ(FileAuthentication(nullptr, file_.Path(), image_, sizeof image_, FALSE), GetParam().result);
  EXPECT_EQ(FileAuthentication(nullptr, file_.Path(), nullptr, 0, FALSE), GetParam().result);
  // Compares pointers, not contents: the handler must hand on the caller's own path, once per
  // call.
  EXPECT_EQ(check_.asked, (std::vector<const EFI_DEVICE_PATH_PROTOCOL*>{file_.Path(), file_.Path()}));
  // Two calls were made, so an image that passes gives 2, one run for each.
  EXPECT_EQ(gLaterHandlerRuns, refused ? 0 : 2);
}

// Only verdict 1 together with EFI_SUCCESS refuses. The warning case matters because EFI_ERROR is
// false for warnings: a handler testing only that would take its verdict of 1 as a refusal.
INSTANTIATE_TEST_SUITE_P(PlatformImageCheck, PlatformCheckTest,
                         ::testing::Values(Answer{"Refused", EFI_SUCCESS, 1, EFI_SECURITY_VIOLATION},
                                           Answer{"Allowed", EFI_SUCCESS, 0, EFI_SUCCESS},
                                           Answer{"VerdictTwo", EFI_SUCCESS, 2, EFI_SUCCESS},
                                           Answer{"RefusedWithAnError", EFI_DEVICE_ERROR, 1, EFI_SUCCESS},
                                           Answer{"RefusedWithAWarning", EFI_WARN_STALE_DATA, 1, EFI_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformCheckTest, AnImageWithoutPathIsNotAskedAbout) {
  // A refusing verdict, so passing cannot come from the platform's answer.
  check_.verdict = 1;
  Install(PlatformImageCheckProtocolGuid, &check_.protocol);
  EXPECT_EQ(FileAuthentication(nullptr, nullptr, image_, sizeof image_, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(check_.asked.empty());
  EXPECT_EQ(gLaterHandlerRuns, 1);
}

TEST_F(PlatformCheckTest, WithoutTheProtocolEveryImagePassesUntilItComes) {
  EXPECT_EQ(FileAuthentication(nullptr, file_.Path(), image_, sizeof image_, FALSE), EFI_SUCCESS);
  check_.verdict = 1;
  // Installed between two identical calls: the handler must not remember that the protocol was
  // absent.
  Install(PlatformImageCheckProtocolGuid, &check_.protocol);
  EXPECT_EQ(FileAuthentication(nullptr, file_.Path(), image_, sizeof image_, FALSE), EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace image_security_test
