// The image-security status code report.
#include <gtest/gtest.h>

#include "support/services/service_globals.h"
#include "support/services/status_report.h"
#include "tests/support/support_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/status_code.h"

namespace {

using support_test::SupportBootSpec;
using StatusReport = support_test::SupportTest;

TEST_F(StatusReport, ReportsAnUnrecoveredIllegalStateThroughTheProtocolLocatedOnce) {
  ASSERT_EQ(ReportImageSecurityError(), EFI_SUCCESS);
  // An assertion rather than an expectation, because the next line indexes the first record.
  ASSERT_EQ(Boot().StatusCodes().Records().size(), 1u);
  const sim::StatusCodeRecord& r = Boot().StatusCodes().Records()[0];
  EXPECT_EQ(r.type, 0x90000002u);
  EXPECT_EQ(r.value, 0x03050007u);
  EXPECT_EQ(r.instance, 0u);
  ASSERT_TRUE(r.hasCallerId);
  EXPECT_TRUE(GuidEquals(r.callerId, EFI_GUID{0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}}));
  EXPECT_TRUE(r.data.empty());

  // Located once: a later report does not look the protocol up again.
  EFI_BOOT_SERVICES noLocate = Boot().BootServices();
  // A second lookup could not succeed through this table: a null locator gives EFI_UNSUPPORTED, as
  // the last test shows.
  noLocate.LocateProtocol = nullptr;
  EFI_BOOT_SERVICES* real = gBS;
  // Only the global pointer is swapped. SupportLibInit is not called, so the library keeps the
  // state left by the first report.
  gBS = &noLocate;
  EXPECT_EQ(ReportImageSecurityError(), EFI_SUCCESS);
  EXPECT_EQ(Boot().StatusCodes().Records().size(), 2u);
  // `noLocate` is a local, so gBS must not point at it once the test ends.
  gBS = real;
}

TEST_F(StatusReport, WithoutTheProtocolItIsUnsupportedAndTriesAgainLater) {
  SupportBootSpec spec;
  spec.statusCodeProtocol = false;
  // Which services are installed is settled when the boot is built, so the fixture's default boot
  // has to be replaced. References taken from the old boot do not survive this.
  Restart(spec);
  EXPECT_EQ(ReportImageSecurityError(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Boot().StatusCodes().Records().empty());
  // The failed report leaves no pool allocation charged to the image.
  EXPECT_TRUE(Boot().ImageAllocations().empty());

  EFI_HANDLE handle = nullptr;
  // Installs the recorder's own interface, so the next report lands in Records(). Its success
  // shows that the earlier failure was not remembered as final.
  ASSERT_EQ(Boot().Protocols().InstallProtocolInterface(&handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID,
                                                        EFI_NATIVE_INTERFACE, Boot().StatusCodes().Interface()),
            EFI_SUCCESS);
  EXPECT_EQ(ReportImageSecurityError(), EFI_SUCCESS);
  EXPECT_EQ(Boot().StatusCodes().Records().size(), 1u);
}

TEST_F(StatusReport, WithoutBootServicesOrTheirLocatorItIsUnsupported) {
  EFI_SYSTEM_TABLE noServices = *Boot().SystemTable();
  // Changes a copy; the simulated boot still has its services and can be handed back at the end.
  noServices.BootServices = nullptr;
  SupportLibInit(Boot().ImageHandle(), &noServices);
  EXPECT_EQ(ReportImageSecurityError(), EFI_UNSUPPORTED);

  EFI_BOOT_SERVICES noLocate = Boot().BootServices();
  // The second case: boot services exist, but the one function needed to find the protocol is
  // null.
  noLocate.LocateProtocol = nullptr;
  EFI_SYSTEM_TABLE withoutLocate = *Boot().SystemTable();
  withoutLocate.BootServices = &noLocate;
  SupportLibInit(Boot().ImageHandle(), &withoutLocate);
  EXPECT_EQ(ReportImageSecurityError(), EFI_UNSUPPORTED);
  EXPECT_TRUE(Boot().StatusCodes().Records().empty());
  // Both altered tables are locals, so the library is returned to the boot's own table before they
  // go out of scope.
  SupportLibInit(Boot().ImageHandle(), Boot().SystemTable());
}

}  // namespace
