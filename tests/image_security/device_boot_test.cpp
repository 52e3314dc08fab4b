// Whole boots of the driver with the machine's devices, through the boot manager: option ROMs
// with and without the embedded-ROM bit, connected with the devices; boot loaders on a fixed and
// a removable disk and a network boot image, tried as boot options; the measurement log the
// driver fills through ImageMeasureProtocol; and the platform check refusing by path text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/devices/boot_option_builder.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/devices/pci_option_rom.h"
#include "tests/image_security/driver_boot_fixture.h"
#include "uefi/protocols/pci_io.h"

namespace image_security_test {
namespace {

using sim::BootPhase;

constexpr EFI_GUID kDxeVolume = {0x2F000001, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kDriverFile = {0x2F000010, 0x5555, 0x4666, {0x87, 0x77, 0, 0, 0, 0, 0, 0x10}};

sim::PciDeviceSpec CardWithRom(std::string Name, sim::PciPathSpec Path, UINT64 Attributes, std::string RomName) {
  sim::PciDeviceSpec card;
  card.name = std::move(Name);
  card.path = std::move(Path);
  card.attributes = Attributes;
  card.optionRom = sim::MakePciOptionRom(std::vector<std::vector<UINT8>>{ProbeImage()}, 0x8086, 0x1234, 0x030000);
  card.optionRomName = std::move(RomName);
  return card;
}

sim::DiskSpec DiskWithLoader(std::string Name, bool Removable, std::string LoaderName) {
  sim::DiskSpec disk;
  disk.name = std::move(Name);
  disk.removable = Removable;
  sim::PartitionSpec esp;
  esp.name = "EFI system partition";
  sim::DiskFileSpec loader;
  loader.path = "\\EFI\\BOOT\\BOOTX64.EFI";
  loader.bytes = LoaderImage();
  loader.displayName = std::move(LoaderName);
  esp.files.push_back(std::move(loader));
  disk.partitions.push_back(std::move(esp));
  return disk;
}

std::string DiskText(const sim::Machine& Machine, const char* Disk) {
  return sim::DiskDevicePath(Machine, *sim::FindDisk(Machine, Disk)).Text();
}

// A client board: the driver in a trusted volume; on-board video whose ROM is part of the
// platform's firmware and an add-in card's ROM that is not; a fixed disk, a USB stick and a
// network card, each with a boot loader that a boot option names; the measurement service (with
// the fixed disk's partition table) and the TCG protocol.
sim::Machine DeviceMachine(ImageBuild build) {
  sim::Machine machine;
  machine.name = "client with devices";
  sim::test::RunImagesOf(machine, build);
  // Every option is judged: a loader reached does not exit boot services and end the boot.
  std::erase(machine.bootPhases, sim::BootPhase::ExitBootServices);
  sim::AddDriver(sim::AddFirmwareVolume(machine, kDxeVolume, "DXE volume"), kDriverFile, "ImageSecurityDriver",
                 DriverImage(build));
  sim::FirmwareRangeTableHobSpec ranges;
  ranges.records.push_back({.volume = sim::FirmwareVolumeRef{kDxeVolume}, .attributes = sim::kFirmwareRangeSigned});
  machine.hobs.push_back({ranges});

  machine.pciDevices.push_back(
      CardWithRom("video", {.node = {0x02, 0}}, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, "VideoRom"));
  machine.pciDevices.push_back(CardWithRom("card", {.bridges = {{0x1C, 0}}, .node = {0, 0}}, 0, "CardRom"));
  machine.disks.push_back(DiskWithLoader("ssd", false, "SsdLoader"));
  machine.disks.push_back(DiskWithLoader("usb", true, "UsbLoader"));
  sim::NetworkDeviceSpec lan;
  lan.name = "lan";
  lan.bootImage = LoaderImage();
  lan.bootImageName = "NetworkLoader";
  machine.networkDevices.push_back(lan);

  sim::AddBootOption(
      machine,
      {1, LOAD_OPTION_ACTIVE, "fixed disk", sim::DiskFileBootTarget{"ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true}, {}});
  sim::AddBootOption(
      machine, {2, LOAD_OPTION_ACTIVE, "USB stick", sim::DiskFileBootTarget{"usb", 1, "\\EFI\\BOOT\\BOOTX64.EFI"}, {}});
  sim::AddBootOption(machine, {3, LOAD_OPTION_ACTIVE, "network", sim::NetworkBootTarget{"lan"}, {}});
  const UINT16 order[] = {1, 2, 3};
  sim::SetBootOrder(machine, order);

  machine.outside.imageMeasure = sim::ImageMeasureSpec{{DiskText(machine, "ssd")}};
  machine.outside.tcg = true;
  return machine;
}

// The boot manager's records, in order.
std::vector<std::string> Records(DriverBoot& Boot) {
  std::vector<std::string> texts;
  for (const sim::LogEntry& e : Boot.Log().Entries(sim::log_category::kBootManager)) texts.push_back(e.text);
  return texts;
}
// Where the first record that starts with `Prefix` stands; the number of records when none does.
size_t At(const std::vector<std::string>& Records, const std::string& Prefix) {
  return std::find_if(Records.begin(), Records.end(), [&](const std::string& r) { return r.starts_with(Prefix); }) -
         Records.begin();
}

class DeviceBoot : public sim::test::EachBuild {};

TEST_P(DeviceBoot, JudgesEachImageByWhereItComesFrom) {
  const sim::Machine machine = DeviceMachine(Build());
  DriverBoot boot(machine);
  EXPECT_FALSE(
      boot.Halts({BootPhase::DispatchDrivers, BootPhase::ConnectDevices, BootPhase::EndOfDxe, BootPhase::SmmReadyToLock,
                  BootPhase::LoadDeferredImages, BootPhase::ReadyToBoot, BootPhase::BootOptions}));
  const std::vector<std::string> records = Records(boot);
  const size_t endOfDxe = At(records, "phase end-of-dxe");
  ASSERT_LT(endOfDxe, records.size());

  // The devices are connected in their phase, before the end of DXE.
  std::vector<std::string> all;
  for (const sim::LogEntry& e : boot.Log().Entries()) all.push_back(e.text);
  const size_t connectPhase = At(all, "phase connect-devices");
  EXPECT_LT(connectPhase, At(all, "connected PCI device \"video\""));
  EXPECT_LT(At(all, "connected network device \"lan\""), At(all, "phase end-of-dxe"));

  // The embedded ROM is firmware: it runs with the devices. The add-in card's is held back and
  // runs only when the boot manager loads it again after the SMM lock.
  EXPECT_LT(At(records, "VideoRom returned: EFI_SUCCESS"), endOfDxe);
  EXPECT_LT(At(records, "CardRom held back: EFI_ACCESS_DENIED"), endOfDxe);
  const size_t reload = At(records, "loading held-back image 0 again: PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(");
  EXPECT_GT(reload, At(records, "phase load-deferred-images"));
  EXPECT_LT(reload, records.size());
  EXPECT_LT(At(records, "held-back image 0 returned: EFI_SUCCESS"), records.size());
  EXPECT_TRUE(boot.ProbeStarted("VideoRom"));
  EXPECT_TRUE(boot.ProbeStarted("CardRom"));

  // Each boot option's loader is admitted after the end of DXE and reached.
  for (const char* option : {"Boot0001", "Boot0002", "Boot0003"})
    EXPECT_LT(At(records, std::string(option) + " reached: EFI_UNSUPPORTED"), records.size()) << option;

  // Measured: the card's ROM when admitted, then each loader; before a disk's loader, that
  // disk's partition table, which the service knows for the fixed disk only. The embedded ROM is
  // firmware and no application: not measured.
  const std::string ssd = DiskText(machine, "ssd"), usb = DiskText(machine, "usb");
  struct Expected {
    sim::MeasureEvent::Kind kind;
    std::string pathStart;
    EFI_STATUS status;
  };
  const Expected expected[] = {
      {sim::MeasureEvent::Kind::Image, "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/Offset(", EFI_SUCCESS},
      {sim::MeasureEvent::Kind::PartitionTable, ssd, EFI_SUCCESS},
      {sim::MeasureEvent::Kind::Image, ssd + "/HD(1,GPT,", EFI_SUCCESS},
      {sim::MeasureEvent::Kind::PartitionTable, usb, EFI_NOT_FOUND},
      {sim::MeasureEvent::Kind::Image, usb + "/HD(1,GPT,", EFI_SUCCESS},
      {sim::MeasureEvent::Kind::Image, sim::NetworkDevicePath(machine, machine.networkDevices[0]).Text(), EFI_SUCCESS},
  };
  const std::vector<sim::MeasureEvent>& events = boot.Measured();
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    ASSERT_TRUE(events[i].path.has_value());
    EXPECT_TRUE(events[i].path->starts_with(expected[i].pathStart)) << *events[i].path;
    EXPECT_EQ(events[i].status, expected[i].status);
  }
  EXPECT_EQ(events[2].size, LoaderImage().size());
  EXPECT_TRUE(events[1].path == ssd && events[3].path == usb);  // the whole disk, the partition cut off
}

// A platform check refusing what lies behind the add-in card's slot and the USB stick, by the
// text of their paths: both are refused once admitted, the rest boots as before.
TEST_P(DeviceBoot, ThePlatformCheckRefusesImagesByTheirPathText) {
  sim::Machine machine = DeviceMachine(Build());
  machine.outside.platformImageCheck =
      sim::PlatformImageCheckSpec{{{"PciRoot(0x0)/Pci(0x1C,0x0)"}, {DiskText(machine, "usb")}}};
  DriverBoot boot(machine);
  EXPECT_FALSE(
      boot.Halts({BootPhase::DispatchDrivers, BootPhase::ConnectDevices, BootPhase::EndOfDxe, BootPhase::SmmReadyToLock,
                  BootPhase::LoadDeferredImages, BootPhase::ReadyToBoot, BootPhase::BootOptions}));
  const std::vector<std::string> records = Records(boot);
  EXPECT_LT(At(records, "CardRom held back: EFI_ACCESS_DENIED"), records.size());  // judged by origin first
  EXPECT_LT(At(records, "held-back image 0 refused: EFI_SECURITY_VIOLATION"), records.size());
  EXPECT_LT(At(records, "Boot0002 refused: EFI_SECURITY_VIOLATION"), records.size());
  EXPECT_LT(At(records, "Boot0001 reached: EFI_UNSUPPORTED"), records.size());
  EXPECT_LT(At(records, "Boot0003 reached: EFI_UNSUPPORTED"), records.size());
  EXPECT_TRUE(boot.ProbeStarted("VideoRom"));  // firmware: the check is asked, and names another slot
  EXPECT_FALSE(boot.ProbeStarted("CardRom"));
}

INSTANTIATE_TEST_SUITE_P(Builds, DeviceBoot, ::testing::ValuesIn(sim::test::kImageBuilds),
                         sim::test::ImageBuildTestName);

}  // namespace
}  // namespace image_security_test
