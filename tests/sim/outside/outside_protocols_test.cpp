// The outside components a machine has or lacks, called as the image-security driver calls
// them: the platform image check's verdicts by path text, the measurement service's event log
// and its answer for disks, and the presence of EFI_TCG_PROTOCOL.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/devices/device_path_builder.h"
#include "sim/outside/image_measure_service.h"
#include "uefi/protocols/image_measure.h"
#include "uefi/protocols/platform_image_check.h"
#include "uefi/protocols/tcg.h"

namespace sim::test {
namespace {

using Bytes = std::vector<UINT8>;

const EFI_DEVICE_PATH_PROTOCOL* Dp(const Bytes& path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data());
}

template <typename P>
P* Locate(AssembledBoot& boot, const EFI_GUID& guid) {
  EFI_GUID g = guid;
  void* interface = nullptr;
  if (boot.SystemTable()->BootServices->LocateProtocol(&g, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<P*>(interface);
}

TEST(OutsideProtocols, AreInstalledOnlyWhenTheMachineHasThem) {
  for (int has = 0; has < 2; ++has) {
    Machine machine;
    if (has != 0) {
      machine.outside.platformImageCheck.emplace();
      machine.outside.imageMeasure.emplace();
      machine.outside.tcg = true;
    }
    AssembledBoot boot = BootBuilder(machine).Build();
    EXPECT_EQ(Locate<void>(boot, PlatformImageCheckProtocolGuid) != nullptr, has != 0);
    EXPECT_EQ(Locate<void>(boot, ImageMeasureProtocolGuid) != nullptr, has != 0);
    EXPECT_EQ(Locate<void>(boot, EFI_TCG_PROTOCOL_GUID) != nullptr, has != 0);
    EXPECT_EQ(boot.ImageMeasure() != nullptr, has != 0);
  }
}

// Rules name a path by its text, whole or up to a "/": the first rule that names it decides.
TEST(PlatformImageCheck, GivesTheVerdictOfTheFirstRuleThatNamesThePath) {
  Machine machine;
  machine.outside.platformImageCheck.emplace();
  machine.outside.platformImageCheck->rules = {
      {"PciRoot(0x0)/Pci(0x1C,0x0)", 1, EFI_SUCCESS},
      {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", 2, EFI_SUCCESS},
      {"PciRoot(0x0)/Pci(0x1F,0x2)", 1, EFI_DEVICE_ERROR},
  };
  AssembledBoot boot = BootBuilder(machine).Build();
  auto* check = Locate<PlatformImageCheckProtocol>(boot, PlatformImageCheckProtocolGuid);
  ASSERT_NE(check, nullptr);
  struct Case {
    Bytes path;
    UINT32 verdict;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Path(), 1, EFI_SUCCESS},                     // the whole text
      {DevicePathBuilder().PciRoot(0).Pci(0x1C, 0).Sata(0, 0xFFFF, 0).Path(), 1, EFI_SUCCESS},  // a device below it
      {DevicePathBuilder().PciRoot(0).Pci(0x1C, 1).Path(), 0, EFI_SUCCESS},  // a text that only starts alike
      {DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(1, 0xFFFF, 0).Path(), 2,
       EFI_SUCCESS},  // an earlier, nearer rule
      {DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).Path(), 1,
       EFI_DEVICE_ERROR},                                       // the device's rule
      {DevicePathBuilder().PciRoot(0).Path(), 0, EFI_SUCCESS},  // above every rule
  };
  for (const Case& c : cases) {
    UINT32 verdict = 77;
    EXPECT_EQ(check->CheckImagePath(check, Dp(c.path), &verdict), c.status);
    EXPECT_EQ(verdict, c.verdict);
  }
  // A path without an end node is refused; bad arguments change nothing.
  const Bytes unended = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1C};  // Pci(0x1C,0x0) alone
  UINT32 verdict = 77;
  std::vector<UINT8> big(70000, 0x01);  // nodes of type 1 without an end within the walk's bound
  for (size_t i = 0; i + 4 <= big.size(); i += 4) big[i + 2] = 4, big[i + 3] = 0;
  EXPECT_EQ(check->CheckImagePath(check, Dp(big), &verdict), EFI_SUCCESS);
  EXPECT_EQ(verdict, PlatformImageCheckRefused);
  EXPECT_EQ(check->CheckImagePath(check, nullptr, &verdict), EFI_INVALID_PARAMETER);
  EXPECT_EQ(check->CheckImagePath(check, Dp(unended), nullptr), EFI_INVALID_PARAMETER);
  PlatformImageCheckProtocol copy = *check;
  EXPECT_EQ(copy.CheckImagePath(&copy, Dp(DevicePathBuilder().PciRoot(0).Path()), &verdict), EFI_INVALID_PARAMETER);
  // Every call is in the log with its path and verdict.
  const auto records = boot.GetBoot().log->Entries(log_category::kPlatformCheck);
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  EXPECT_EQ(records[0].text, "platform image check of PciRoot(0x0)/Pci(0x1C,0x0): verdict 1 (refused), EFI_SUCCESS");
}

TEST(ImageMeasure, KeepsAnEventLogOfImagesAndDisks) {
  Machine machine;
  machine.outside.imageMeasure.emplace();
  machine.outside.imageMeasure->diskPaths = {"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"};
  AssembledBoot boot = BootBuilder(machine).Build();
  auto* measure = Locate<ImageMeasureProtocol>(boot, ImageMeasureProtocolGuid);
  ASSERT_NE(measure, nullptr);

  const Bytes disk = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(0, 0xFFFF, 0).Path();
  const Bytes otherDisk = DevicePathBuilder().PciRoot(0).Pci(0x1F, 2).Sata(1, 0xFFFF, 0).Path();
  EXPECT_EQ(measure->MeasurePartitionTable(Dp(disk)), EFI_SUCCESS);
  EXPECT_EQ(measure->MeasurePartitionTable(Dp(otherDisk)), EFI_NOT_FOUND);
  const char abc[] = "abc";
  EXPECT_EQ(measure->MeasureImage(0, abc, 3, 0x10000000, 10, 0, Dp(disk)), EFI_SUCCESS);
  EXPECT_EQ(measure->MeasureImage(0, abc, 3, 0, 11, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(measure->MeasureImage(0, nullptr, 3, 0, 11, 0, nullptr), EFI_INVALID_PARAMETER);

  const auto& events = boot.ImageMeasure()->Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, MeasureEvent::Kind::PartitionTable);
  EXPECT_EQ(events[0].path, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(events[1].status, EFI_NOT_FOUND);
  EXPECT_EQ(events[2].kind, MeasureEvent::Kind::Image);
  EXPECT_EQ(events[2].sha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(events[2].size, 3u);
  EXPECT_EQ(events[2].linkTimeBase, 0x10000000u);
  EXPECT_EQ(events[2].subsystem, 10);
  EXPECT_EQ(events[2].path, events[0].path);
  EXPECT_FALSE(events[3].path.has_value());
  EXPECT_EQ(events[4].status, EFI_INVALID_PARAMETER);

  // The boot log has each event with its typed fields.
  const auto records = boot.GetBoot().log->Entries(log_category::kMeasurement);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[3].text,
            "measured image no path: 3 bytes, SHA-256 "
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD, link-time base 0x0, subsystem 11: "
            "EFI_SUCCESS");
  bool sawDigest = false;
  for (const LogField& f : records[2].fields)
    if (f.key == "sha256") sawDigest = std::get<std::string>(f.value) == events[2].sha256;
  EXPECT_TRUE(sawDigest);
}

}  // namespace
}  // namespace sim::test
