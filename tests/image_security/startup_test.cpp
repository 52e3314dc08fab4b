// The entry point: what it leaves in place, and that it returns EFI_SUCCESS whatever fails.
#include <deque>
#include <vector>

#include "image_security/deferred_images.h"
#include "image_security/firmware_range_table.h"
#include "image_security/handlers/security_handlers.h"
#include "image_security/image_security_state.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/protocol_doubles.h"
#include "uefi/guids.h"
#include "uefi/protocols/deferred_image_load.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/security2_arch.h"
#include "uefi/protocols/security_arch.h"
#include "uefi/protocols/verification_ready.h"

// C linkage and the firmware calling convention have to match the definition of the entry point;
// with another linkage the test would not link.
extern "C" EFI_STATUS EFIAPI ImageSecurityDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace image_security_test {
namespace {

// Written into both the range-table record and the device path of the volume below; the match
// between those two is what makes that volume trusted.
constexpr EFI_GUID kDxeVolume = {0x6B000001, 0x4444, 0x4555, {0x86, 0x66, 0, 0, 0, 0, 0, 1}};

// Start runs the entry point against the simulated boot, and the tests then read the result from
// the global gImageSecurity or through the protocols found on the boot's handles.
class StartupTest : public ImageSecurityTest {
 protected:
  EFI_STATUS Start() { return ImageSecurityDriverEntry(Boot().ImageHandle(), Boot().SystemTable()); }
  void* Find(EFI_HANDLE Handle, const EFI_GUID& Protocol) { return Boot().Protocols().Find(Handle, Protocol); }
};

TEST_F(StartupTest, RegistersTwoHandlersAndInstallsThreeProtocolsOnTwoHandles) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const SecurityHandlerRegistry& registry = gImageSecurity.Registry;
  // The count is asserted before the entries are read, so a short registry stops the test here.
  ASSERT_EQ(registry.Count, 2u);
  EXPECT_EQ(registry.Entries[0].OperationMask, 0x00000009u);
  EXPECT_EQ(registry.Entries[0].Handler, &PlatformImageCheckHandler);
  EXPECT_EQ(registry.Entries[1].OperationMask, 0x80000004u);
  EXPECT_EQ(registry.Entries[1].Handler, &ImageMeasurementHandler);

  const std::vector<EFI_HANDLE> security2 = Boot().Protocols().HandlesWith(EFI_SECURITY2_ARCH_PROTOCOL_GUID);
  const std::vector<EFI_HANDLE> deferred = Boot().Protocols().HandlesWith(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID);
  ASSERT_EQ(security2.size(), 1u);
  ASSERT_EQ(deferred.size(), 1u);
  // Comparing the whole handle lists shows that both security protocols sit on one and the same
  // handle; the deferred-load protocol must be on another.
  EXPECT_EQ(Boot().Protocols().HandlesWith(EFI_SECURITY_ARCH_PROTOCOL_GUID), security2);
  EXPECT_NE(deferred[0], security2[0]);
  EXPECT_EQ(Find(deferred[0], EFI_SECURITY2_ARCH_PROTOCOL_GUID), nullptr);
  EXPECT_NE(gImageSecurity.ReadinessRegistration, nullptr);
  EXPECT_NE(gImageSecurity.EndOfDxeEvent, nullptr);
  EXPECT_NE(gImageSecurity.SmmReadyToLockEvent, nullptr);  // the run at creation left it in place
}

TEST_F(StartupTest, ThroughItsProtocolsHoldsBackAnOutsideImageUntilTheEndOfDxe) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  auto* security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL*>(
      Find(Boot().Protocols().HandlesWith(EFI_SECURITY2_ARCH_PROTOCOL_GUID)[0], EFI_SECURITY2_ARCH_PROTOCOL_GUID));
  auto* deferred = static_cast<EFI_DEFERRED_IMAGE_LOAD_PROTOCOL*>(Find(
      Boot().Protocols().HandlesWith(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID)[0], EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID));
  // The path leads through PCI to a USB device and holds no firmware volume node, which makes the
  // image an outside one.
  const DevicePath file = DevicePath().PciRoot(0).Pci(0x14, 0).Usb(1).File(u"\\x.efi").End();
  UINT8 image[16] = {};
  // The same call with the same arguments is repeated after the end-of-DXE signal, so the change
  // from denied to success can only come from that signal.
  EXPECT_EQ(security2->FileAuthentication(security2, file.Path(), image, sizeof image, TRUE), EFI_ACCESS_DENIED);

  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  void* bytes = nullptr;
  UINTN size = 0;
  BOOLEAN bootOption = FALSE;
  // Index 0 is the first image held back, here the one just refused. Its path is compared by
  // content and not by pointer, and its boot option flag must be the TRUE passed to
  // FileAuthentication.
  ASSERT_EQ(deferred->GetImageInfo(deferred, 0, &path, &bytes, &size, &bootOption), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8*>(path), reinterpret_cast<UINT8*>(path) + file.Size()),
            file.Bytes());
  EXPECT_EQ(bootOption, TRUE);

  Boot().Events().SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  EXPECT_EQ(security2->FileAuthentication(security2, file.Path(), image, sizeof image, TRUE), EFI_SUCCESS);
}

TEST_F(StartupTest, JudgesTheVolumesAlreadyInstalledBeforeItReturns) {
  support_test::SupportBootSpec spec;
  // A 16-byte header with the record size at offset 4 and the stride at offset 8, then one slot of
  // 48 bytes. The record body starts 8 bytes into the slot, with the name first and the attributes
  // 36 bytes in: 16 + 8 + 36 = 60, so they fill the last four of the table's 64 bytes.
  std::vector<UINT8> table(16, 0);
  const UINT32 recordSize = 40, stride = 48;
  std::memcpy(table.data() + 4, &recordSize, 4);
  std::memcpy(table.data() + 8, &stride, 4);
  table.resize(16 + stride, 0);
  std::memcpy(table.data() + 16 + 8, &kDxeVolume, 16);
  const UINT32 attributes = RangeSigned;
  std::memcpy(table.data() + 16 + 8 + 36, &attributes, 4);
  spec.hobs.push_back({sim::GuidHobSpec{FirmwareRangeTableGuid, table}});
  // HOBs are fixed when a boot starts, so the restart has to come before the volume is installed
  // and the driver is started.
  Restart(spec);
  const DevicePath volumePath = DevicePath().FvVol(kDxeVolume).End();
  Fv2Double fv;
  const EFI_HANDLE volume = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, volumePath.Path());
  Install(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv, volume);

  ASSERT_EQ(Start(), EFI_SUCCESS);
  // No event is signalled between Start and this check, so the volume was judged during start-up
  // itself.
  ASSERT_EQ(gImageSecurity.TrustedFvs.Count, 1u);
  EXPECT_EQ(gImageSecurity.TrustedFvs.Handles[0], volume);
  EXPECT_NE(Boot().ConfigTables().Find(FirmwareRangeTableGuid), nullptr);
  // Ready to boot ends the tracking.
  Boot().Events().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
  EXPECT_EQ(gImageSecurity.FvWatchEvent, nullptr);
}

TEST_F(StartupTest, EachLaterInstallationOfVerificationReadyRegistersTheVerificationHandlerAgain) {
  Install(VerificationReadyProtocolGuid, nullptr);  // before start-up: never seen
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(gImageSecurity.Registry.Count, 2u);

  Install(VerificationReadyProtocolGuid, nullptr);
  // The reference stays bound to the global registry, so the checks after the second installation
  // see its new contents.
  const SecurityHandlerRegistry& registry = gImageSecurity.Registry;
  ASSERT_EQ(registry.Count, 3u);
  // The new handler goes in front of the measurement handler, which moves from index 1 to 2 here
  // and to 3 after the next installation. Duplicates are kept.
  EXPECT_EQ(registry.Entries[1].OperationMask, 0x80000001u);
  EXPECT_EQ(registry.Entries[1].Handler, &VerifyImageSignature);
  EXPECT_EQ(registry.Entries[2].Handler, &ImageMeasurementHandler);

  Install(VerificationReadyProtocolGuid, nullptr);
  ASSERT_EQ(registry.Count, 4u);
  EXPECT_EQ(registry.Entries[0].OperationMask, 0x00000009u);
  EXPECT_EQ(registry.Entries[2].Handler, &VerifyImageSignature);
  EXPECT_EQ(registry.Entries[3].OperationMask, 0x80000004u);
}

EFI_STATUS EFIAPI FailCreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT* Event) {
  *Event = reinterpret_cast<EFI_EVENT>(0x5A5A);  // a failing service may leave anything behind
  return EFI_OUT_OF_RESOURCES;
}
// Unlike FailCreateEvent, this one leaves the caller's event variable unwritten, so the caller's
// own starting value is what remains.
EFI_STATUS EFIAPI FailCreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void*, const EFI_GUID*, EFI_EVENT*) {
  return EFI_OUT_OF_RESOURCES;
}
EFI_STATUS EFIAPI FailInstallMultiple(EFI_HANDLE*, ...) { return EFI_OUT_OF_RESOURCES; }
EFI_STATUS EFIAPI FailInstall(EFI_HANDLE*, EFI_GUID*, EFI_INTERFACE_TYPE, void*) { return EFI_OUT_OF_RESOURCES; }

TEST_F(StartupTest, ReturnsSuccessWhenEveryInstallationAndEventCreationFails) {
  // The services are replaced in the live table before Start; those not named here keep working.
  EFI_BOOT_SERVICES& bs = Boot().BootServices();
  bs.CreateEvent = FailCreateEvent;
  bs.CreateEventEx = FailCreateEventEx;
  bs.InstallMultipleProtocolInterfaces = FailInstallMultiple;
  bs.InstallProtocolInterface = FailInstall;
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(gImageSecurity.Registry.Count, 2u);  // the handlers are in place all the same
  // FailCreateEvent hands back 0x5A5A, so a field that kept the handle of a failed call would not
  // be null.
  EXPECT_EQ(gImageSecurity.ReadinessEvent, nullptr);
  EXPECT_EQ(gImageSecurity.ReadinessRegistration, nullptr);  // never registered
  EXPECT_EQ(gImageSecurity.FvWatchEvent, nullptr);
  EXPECT_EQ(gImageSecurity.SmmReadyToLockEvent, nullptr);
  EXPECT_TRUE(Boot().Protocols().HandlesWith(EFI_SECURITY2_ARCH_PROTOCOL_GUID).empty());
}

}  // namespace
}  // namespace image_security_test
