// Deferred loading: images held back until the end of DXE, their listing for the boot manager,
// and the SMM-lock guard.
#include <vector>

#include "image_security/deferred_images.h"
#include "image_security/security_handler_registry.h"
#include "image_security/security_protocols.h"
#include "sim/core/boot_ended.h"
#include "support/services/protocol_watch.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/dxe_smm_ready_to_lock.h"
#include "uefi/protocols/status_code.h"

namespace image_security_test {
namespace {

DevicePath DiskFile(UINT8 Partition) {
  return DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).HardDrive(Partition).File(u"\\EFI\\BOOT\\BOOTX64.EFI").End();
}
DevicePath RomPath(UINT8 Device) { return DevicePath().PciRoot(0).Pci(Device, 0).Offset(0, 0xFFFF).End(); }

class DeferralTest : public ImageSecurityTest {
 protected:
  // The held-back images as the boot manager lists them: indices 0, 1, ... until EFI_NOT_FOUND.
  static std::vector<std::vector<UINT8>> Listed(std::vector<BOOLEAN>* BootOptions = nullptr) {
    std::vector<std::vector<UINT8>> paths;
    EFI_DEFERRED_IMAGE_LOAD_PROTOCOL protocol = {GetImageInfo};
    for (UINTN index = 0;; ++index) {
      EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
      void* image = &protocol;
      UINTN size = 99;
      BOOLEAN bootOption = 7;
      const EFI_STATUS status = GetImageInfo(&protocol, index, &path, &image, &size, &bootOption);
      if (status == EFI_NOT_FOUND) break;
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(size, 0u);
      const auto* bytes = reinterpret_cast<const UINT8*>(path);
      paths.emplace_back(bytes, bytes + DevPathSizeOf(path));
      if (BootOptions != nullptr) BootOptions->push_back(bootOption);
    }
    return paths;
  }
  static size_t DevPathSizeOf(const EFI_DEVICE_PATH_PROTOCOL* Path) {
    const auto* p = reinterpret_cast<const UINT8*>(Path);
    size_t at = 0;
    while (!(p[at] == 0x7F && p[at + 1] == 0xFF)) at += p[at + 2] | p[at + 3] << 8;
    return at + 4;
  }
};

TEST_F(DeferralTest, HoldsBackAnImageOnceAndKeepsItsFirstBootFlag) {
  const DevicePath rom = RomPath(3), disk = DiskFile(2);
  EXPECT_EQ(CheckDeferral(rom.Path(), FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(CheckDeferral(disk.Path(), TRUE), EFI_ACCESS_DENIED);
  // The same path again, from another buffer and with another BootPolicy.
  const DevicePath romAgain = RomPath(3);
  EXPECT_EQ(CheckDeferral(romAgain.Path(), TRUE), EFI_ACCESS_DENIED);
  std::vector<BOOLEAN> bootOptions;
  EXPECT_EQ(Listed(&bootOptions), (std::vector<std::vector<UINT8>>{rom.Bytes(), disk.Bytes()}));
  EXPECT_EQ(bootOptions, (std::vector<BOOLEAN>{FALSE, TRUE}));
  EXPECT_FALSE(gImageSecurity.ImageAdmittedAfterEndOfDxe);
}

TEST_F(DeferralTest, AdmitsAnImageWithoutPathAndRunsTheHandlersForIt) {
  static int handled;
  handled = 0;
  ASSERT_EQ(AddSecurityHandler(
                [](UINT32, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, BOOLEAN) -> EFI_STATUS {
                  ++handled;
                  return EFI_SUCCESS;
                },
                SecOpVerifyImage),
            EFI_SUCCESS);
  UINT8 image[8] = {};
  EXPECT_EQ(FileAuthentication(nullptr, nullptr, image, sizeof image, FALSE), EFI_SUCCESS);
  EXPECT_EQ(handled, 1);
  // A held-back image reaches no handler.
  const DevicePath disk = DiskFile(1);
  EXPECT_EQ(FileAuthentication(nullptr, disk.Path(), image, sizeof image, FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(handled, 1);
  // The path alone is no load: the gate is not asked.
  EXPECT_EQ(FileAuthentication(nullptr, disk.Path(), nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Listed().size(), 1u);
  EXPECT_EQ(CheckDeferral(nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(DeferralTest, AfterTheEndOfDxeAdmitsAndTheNextListingFromZeroDropsWhatWasLoaded) {
  const DevicePath a = RomPath(3), b = DiskFile(1), c = DiskFile(2);
  for (const DevicePath* p : {&a, &b, &c}) EXPECT_EQ(CheckDeferral(p->Path(), FALSE), EFI_ACCESS_DENIED);
  OnEndOfDxe(nullptr, nullptr);
  const DevicePath bAgain = DiskFile(1);
  EXPECT_EQ(CheckDeferral(bAgain.Path(), TRUE), EFI_SUCCESS);
  EXPECT_TRUE(gImageSecurity.ImageAdmittedAfterEndOfDxe);

  // Index 1 does not compact: the loaded record keeps its place.
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL protocol = {GetImageInfo};
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  void* image = nullptr;
  UINTN size = 0;
  BOOLEAN bootOption = FALSE;
  ASSERT_EQ(GetImageInfo(&protocol, 1, &path, &image, &size, &bootOption), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8*>(path), reinterpret_cast<UINT8*>(path) + b.Size()), b.Bytes());

  // From index 0 the loaded record is gone and the one behind it moved down.
  EXPECT_EQ(Listed(), (std::vector<std::vector<UINT8>>{a.Bytes(), c.Bytes()}));
  // An image never held back is admitted too.
  const DevicePath other = DiskFile(3);
  EXPECT_EQ(CheckDeferral(other.Path(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(DeferralTest, ListingRefusesNullArgumentsAndEndsAtNotFound) {
  EFI_DEFERRED_IMAGE_LOAD_PROTOCOL protocol = {GetImageInfo};
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  void* image = nullptr;
  UINTN size = 0;
  BOOLEAN bootOption = FALSE;
  EXPECT_EQ(GetImageInfo(&protocol, 0, &path, &image, &size, &bootOption), EFI_NOT_FOUND);

  const DevicePath rom = RomPath(3);
  ASSERT_EQ(CheckDeferral(rom.Path(), FALSE), EFI_ACCESS_DENIED);
  OnEndOfDxe(nullptr, nullptr);
  ASSERT_EQ(CheckDeferral(rom.Path(), FALSE), EFI_SUCCESS);  // loaded: index 0 would drop it
  EXPECT_EQ(GetImageInfo(nullptr, 0, &path, &image, &size, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&protocol, 0, nullptr, &image, &size, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&protocol, 0, &path, nullptr, &size, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&protocol, 0, &path, &image, nullptr, &bootOption), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetImageInfo(&protocol, 0, &path, &image, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gImageSecurity.DeferredImages.Count, 1u);  // nothing was dropped
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(GetImageInfo(&protocol, 0, &path, &image, &size, &bootOption), EFI_NOT_FOUND);
}

// A record matches only a path of its own size: a longer path that begins with the same nodes
// is another image.
TEST_F(DeferralTest, ARecordMatchesOnlyAPathOfItsOwnSize) {
  const DevicePath device = DevicePath().PciRoot(0).Pci(0x14, 0).End();
  const DevicePath file = DevicePath().PciRoot(0).Pci(0x14, 0).File(u"\\a.efi").End();
  EXPECT_EQ(CheckDeferral(device.Path(), FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(CheckDeferral(file.Path(), FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Listed(), (std::vector<std::vector<UINT8>>{device.Bytes(), file.Bytes()}));
}

// A malformed path (size 0) is refused before the end of DXE, but never stands for a held-back
// image: after the end of DXE it is admitted without marking any record loaded.
TEST_F(DeferralTest, AMalformedPathMatchesNoRecord) {
  const DevicePath rom = RomPath(3);
  const DevicePath malformed = DevicePath().PciRoot(0).RawNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, 3, 2).End();
  ASSERT_EQ(CheckDeferral(rom.Path(), FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(CheckDeferral(malformed.Path(), FALSE), EFI_ACCESS_DENIED);
  EXPECT_EQ(Listed().size(), 1u);  // refused and forgotten: it cannot be copied
  OnEndOfDxe(nullptr, nullptr);
  EXPECT_EQ(CheckDeferral(malformed.Path(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Listed(), std::vector<std::vector<UINT8>>{rom.Bytes()});
}

class SmmLockGuardTest : public DeferralTest {
 protected:
  void Watch() {
    gImageSecurity.SmmReadyToLockEvent = WatchProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, OnSmmReadyToLock,
                                                       &gImageSecurity.SmmReadyToLockRegistration);
    ASSERT_NE(gImageSecurity.SmmReadyToLockEvent, nullptr);
  }
  // Installs the protocol (null interface, as the platform does); true when the platform halted.
  bool Lock() {
    try {
      Install(EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr);
    } catch (const sim::BootEnded& ended) {
      EXPECT_EQ(ended.reason, sim::BootEnded::Reason::Halt);
      return true;
    }
    return false;
  }
};

TEST_F(SmmLockGuardTest, HaltsAfterReportingWhenAnImageWasAdmittedBeforeTheLock) {
  Watch();
  OnEndOfDxe(nullptr, nullptr);
  const DevicePath disk = DiskFile(1);
  ASSERT_EQ(CheckDeferral(disk.Path(), FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Lock());
  ASSERT_EQ(Boot().StatusCodes().Records().size(), 1u);
  const sim::StatusCodeRecord& report = Boot().StatusCodes().Records()[0];
  EXPECT_EQ(report.type, 0x90000002u);
  EXPECT_EQ(report.value, 0x03050007u);
  // The report comes before the halt.
  const auto& entries = Boot().Log().Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().text, "halt");
}

TEST_F(SmmLockGuardTest, HaltsEvenWithoutAStatusCodeProtocol) {
  support_test::SupportBootSpec spec;
  spec.statusCodeProtocol = false;
  Restart(spec);
  Watch();
  OnEndOfDxe(nullptr, nullptr);
  const DevicePath disk = DiskFile(1);
  ASSERT_EQ(CheckDeferral(disk.Path(), FALSE), EFI_SUCCESS);
  EXPECT_TRUE(Lock());
}

TEST_F(SmmLockGuardTest, ACleanWindowClosesTheWatchAndGoesOn) {
  Watch();
  OnEndOfDxe(nullptr, nullptr);
  EXPECT_FALSE(Lock());
  EXPECT_EQ(gImageSecurity.SmmReadyToLockEvent, nullptr);
  EXPECT_TRUE(Boot().StatusCodes().Records().empty());
  // The watch is gone: a late admission and a second lock change nothing.
  const DevicePath disk = DiskFile(1);
  ASSERT_EQ(CheckDeferral(disk.Path(), FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Lock());
}

TEST_F(SmmLockGuardTest, TheRunAtCreationWithoutTheProtocolChangesNothing) {
  OnEndOfDxe(nullptr, nullptr);
  const DevicePath disk = DiskFile(1);
  ASSERT_EQ(CheckDeferral(disk.Path(), FALSE), EFI_SUCCESS);
  Watch();  // runs once at once, the protocol being absent
  EXPECT_NE(gImageSecurity.SmmReadyToLockEvent, nullptr);
  EXPECT_TRUE(Boot().StatusCodes().Records().empty());
  EXPECT_TRUE(Lock());
}

}  // namespace
}  // namespace image_security_test
