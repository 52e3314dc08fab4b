// LoadImage by device path from every device: a partition's file through its file system, an
// option ROM image through its PCI device, a network boot image and firmware files through
// LoadFile; and every path that names no file answering EFI_NOT_FOUND.
#include <cstring>

#include "sim/devices/machine_device_paths.h"
#include "sim/devices/pci_option_rom.h"
#include "sim/image/image_table.h"
#include "tests/sim/devices/device_fixture.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/guids.h"
#include "uefi/pci_option_rom.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/pci_io.h"

namespace sim::test {
namespace {

// Names one of the two files the firmware LoadFile device serves. Being first in that device's
// list, it is also what the device gives when a path names the device alone.
constexpr EFI_GUID kShell = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
// This file is listed with an empty display name, so a loaded image of it is named by the GUID's
// text in the log and in the image table.
constexpr EFI_GUID kSetupApp = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

// Extends the disk machine so that every kind of image source has something to serve. The tests
// index devices by the order used here: disks 0 and 1 are the ssd and the usb disk, PCI devices 0,
// 1 and 2 are gpu, card and sata. Adding a device in the middle shifts those indices.
Machine ImageMachine() {
  Machine machine = DiskMachine();
  machine.disks[0].partitions[0].files[0].bytes = ProbeImage();
  machine.disks[1].partitions[0].files[0].bytes = ProbeImage();
  // A display name replaces the default of disk name and path: this file loads as "usb loader",
  // while the ssd's file, which has none, loads as "ssd:\EFI\BOOT\BOOTX64.EFI".
  machine.disks[1].partitions[0].files[0].displayName = "usb loader";
  DiskFileSpec tiny = File("\\EFI\\tiny.efi", "not an image");
  machine.disks[0].partitions[0].files.push_back(tiny);

  PciDeviceSpec gpu;
  gpu.name = "gpu";
  // Device 2, function 0 directly on the root bridge, which the last test reads back as
  // PciRoot(0x0)/Pci(0x2,0x0).
  gpu.path.node = {2, 0};
  gpu.attributes = EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  gpu.optionRom = MakePciOptionRom(std::vector<std::vector<UINT8>>{ProbeImage()}, 0x8086, 0x46A6, 0x030000);
  machine.pciDevices.push_back(gpu);
  PciDeviceSpec card;
  card.name = "card";
  // Root bridge 0, then the bridge at device 0x1C function 0, then device 0 function 0 behind it.
  // The device is thus on a bus of its own, given in the next line.
  card.path = {0, {{0x1C, 0}}, {0, 0}};
  card.bus = 3;
  card.optionRom =
      MakePciOptionRom(std::vector<std::vector<UINT8>>{ProbeImage(), ProbeImage()}, 0x10EC, 0x8168, 0x020000);
  // The second image is marked compressed: this platform does not decompress.
  const auto images = FindOptionRomImages(card.optionRom);
  // The image's start is an offset into the whole ROM, so adding the field's offset within the
  // header reaches the second header's byte and leaves the first image loadable.
  card.optionRom[images[1].start + offsetof(EFI_PCI_EXPANSION_ROM_HEADER, CompressionType)] = 1;
  machine.pciDevices.push_back(card);
  PciDeviceSpec sata;  // the fixed disk's controller, which has no ROM
  sata.name = "sata";
  sata.path.node = {0x17, 0};
  machine.pciDevices.push_back(sata);

  NetworkDeviceSpec lan;
  lan.name = "lan";
  lan.bootImage = ProbeImage();
  machine.networkDevices.push_back(lan);
  // Order matters: the first file answers for the device path alone, the second can only be had by
  // its GUID.
  machine.firmwareLoadFile = FirmwareLoadFileSpec{{{kShell, "Shell", ProbeImage()}, {kSetupApp, "", ProbeImage()}}};
  return machine;
}

// The image stays null unless the load succeeded, so callers check the status before they look at
// it.
struct Loaded {
  EFI_STATUS status = EFI_NOT_STARTED;
  const Image* image = nullptr;
};

Loaded Load(DeviceBoot& b, const std::vector<UINT8>& path, BOOLEAN bootPolicy) {
  Loaded out;
  EFI_HANDLE handle = nullptr;
  out.status = b.LoadByPath(path, bootPolicy, &handle);
  // The handle is looked up only after a success. The pointer refers into the boot's own image
  // table, so it must not be used after the DeviceBoot is gone.
  if (out.status == EFI_SUCCESS) out.image = b.boot.GetBoot().images->Find(handle);
  return out;
}

// The typed details of the last device record.
std::string LastField(const DeviceBoot& b, std::string_view key) {
  const auto entries = b.log.Entries(log_category::kDevice);
  if (entries.empty()) return {};
  for (const LogField& f : entries.back().fields) {
    if (f.key != key) continue;
    // A field's value is a variant; each type is turned into text so that a test can compare it
    // with a plain string. Whatever is neither string nor flag must be a UINT64, or std::get
    // throws.
    if (const auto* text = std::get_if<std::string>(&f.value)) return *text;
    if (const auto* flag = std::get_if<bool>(&f.value)) return *flag ? "true" : "false";
    return std::to_string(std::get<UINT64>(f.value));
  }
  // An absent key gives an empty string, the same as an empty log, so a comparison with a real
  // value fails instead of crashing.
  return {};
}

// Loads each case through the same boot and checks four things against the device that should have
// served it: the bytes, the DeviceHandle, the image's name, and the fields of the device record.
TEST(DeviceImages, EachDeviceServesItsImageByPath) {
  DeviceBoot b(ImageMachine());
  MachineDevices& devices = b.devices();
  const auto roms = devices.OptionRomImages();
  // One image from gpu and two from card; sata has no ROM and adds none. The compressed image is
  // listed too, as roms[2], although it cannot be loaded.
  ASSERT_EQ(roms.size(), 3u);
  struct Case {
    const char* name;
    std::vector<UINT8> path;
    BOOLEAN bootPolicy;
    EFI_HANDLE device;      // the loaded image's DeviceHandle
    const char* imageName;  // as the log names it
    const char* source;
  };
  // The handles exist because the DeviceBoot has connected its devices already. The false passed
  // to DiskFilePath asks for the full path; true would give the short form, which the next test
  // expects to fail.
  const Case cases[] = {
      {"fixed disk", DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path(), TRUE,
       devices.Disks()[0]->Partitions()[0]->handle, "ssd:\\EFI\\BOOT\\BOOTX64.EFI", "fixed-disk"},
      {"removable disk, asked in other case", DiskFilePath(b.machine, "usb", 1, "efi/boot/bootx64.efi", false).Path(),
       FALSE, devices.Disks()[1]->Partitions()[0]->handle, "usb loader", "removable-disk"},
      {"embedded option ROM", roms[0].path, FALSE, devices.PciDevices()[0]->handle, "gpu option ROM", "option-rom"},
      {"card option ROM", roms[1].path, FALSE, devices.PciDevices()[1]->handle, "card option ROM image 0",
       "option-rom"},
      {"network", NetworkDevicePath(b.machine, b.machine.networkDevices[0]).Path(), TRUE,
       devices.NetworkDevices()[0]->handle, "lan boot image", "network"},
      {"firmware file by name", DevicePathBuilder(FirmwareLoadFileDevicePath()).FvFile(kSetupApp).Path(), FALSE,
       devices.FirmwareLoadFile()->handle, "462CAA21-7614-4503-836E-8AB6F4662331", "firmware-load-file"},
      {"firmware load-file device alone", FirmwareLoadFileDevicePath().Path(), TRUE, devices.FirmwareLoadFile()->handle,
       "Shell", "firmware-load-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = Load(b, c.path, c.bootPolicy);
    ASSERT_EQ(loaded.status, EFI_SUCCESS) << b.Log(log_category::kDevice);
    ASSERT_NE(loaded.image, nullptr);
    // An option ROM image runs to the end of its ROM image, padding included.
    ASSERT_GE(loaded.image->file.size(), ProbeImage().size());
    // The size check above has to come first: std::equal with three iterators reads as many bytes
    // from the loaded file as the probe image has.
    EXPECT_TRUE(std::equal(ProbeImage().begin(), ProbeImage().end(), loaded.image->file.begin()));
    if (std::string_view(c.source) != "option-rom") EXPECT_EQ(loaded.image->file.size(), ProbeImage().size());
    EXPECT_EQ(loaded.image->loadedImage.DeviceHandle, c.device);
    EXPECT_EQ(loaded.image->name, c.imageName);
    // LastField looks only at the newest device record, so this also shows that the load just made
    // is the one that wrote it.
    EXPECT_EQ(LastField(b, "source"), c.source);
    EXPECT_EQ(LastField(b, "image"), loaded.image->name);
  }
  EXPECT_NE(b.Log(log_category::kDevice)
                .find("read \\EFI\\BOOT\\BOOTX64.EFI (" + std::to_string(ProbeImage().size()) +
                      " bytes) from partition 1 of fixed disk \"ssd\""),
            std::string::npos);
  EXPECT_NE(b.Log(log_category::kDevice).find("from the option ROM of PCI device \"gpu\", embedded in the platform"),
            std::string::npos);
}

// Every case must end in EFI_NOT_FOUND, and the log must tell apart a device that was asked and
// refused from a path that no device took up.
TEST(DeviceImages, APathThatNamesNoFileGivesNotFound) {
  DeviceBoot b(ImageMachine());
  const auto roms = b.devices().OptionRomImages();
  const auto network = NetworkDevicePath(b.machine, b.machine.networkDevices[0]);
  struct Case {
    const char* name;
    std::vector<UINT8> path;
    BOOLEAN bootPolicy;
    const char* logged;  // the device record that says why; null for none
  };
  // The range itself is right and would load; the file node added after it is what makes the path
  // name nothing.
  DevicePathBuilder romPlus = b.devices().PciDevices()[0]->Path();
  romPlus.RelativeOffsetRange(roms[0].image->start, roms[0].image->end).FilePath(u"\\x");
  DevicePathBuilder romShifted = b.devices().PciDevices()[0]->Path();
  // Moves the start 512 bytes into the image and keeps its end. The gpu's ROM does hold these
  // bytes, but no image begins there.
  romShifted.RelativeOffsetRange(roms[0].image->start + 512, roms[0].image->end);
  DevicePathBuilder between = b.devices().PciDevices()[0]->Path();
  between.Pci(0, 1).RelativeOffsetRange(0, 511);  // no device there: the gpu's path is only a prefix
  DevicePathBuilder noRom = b.devices().PciDevices()[2]->Path();
  // PCI device 2 is sata. Its path is matched and the device asked, so a record is written, unlike
  // in the case above.
  noRom.RelativeOffsetRange(0, 511);
  DevicePathBuilder networkPlus = network;
  networkPlus.FilePath(u"\\boot.efi");
  // A null text stands for paths left over with something no device handles. The network path here
  // is the one that loads with BootPolicy TRUE in the test above; only the policy differs.
  // EFI_GLOBAL_VARIABLE serves merely as a GUID that neither firmware file has.
  const Case cases[] = {
      {"missing file", DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\NONE.EFI", false).Path(), TRUE,
       "\\EFI\\BOOT\\NONE.EFI does not exist"},
      {"directory", DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT", false).Path(), TRUE, "is a directory"},
      {"partition without a file system", DiskFilePath(b.machine, "ssd", 2, "\\x.efi", false).Path(), TRUE, nullptr},
      {"short form, not expanded", DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", true).Path(), TRUE,
       nullptr},
      {"compressed ROM image", roms[2].path, FALSE, "is compressed"},
      {"offset range that is no image", romShifted.Path(), FALSE, "no UEFI image at that offset range"},
      {"a node behind the offset range", romPlus.Path(), FALSE, nullptr},
      {"a node between the device and the offset range", between.Path(), FALSE, nullptr},
      {"ROM of a device with none", noRom.Path(), FALSE, "it has no option ROM"},
      {"network without BootPolicy", network.Path(), FALSE, "LoadFile with BootPolicy FALSE gave EFI_NOT_FOUND"},
      {"network file", networkPlus.Path(), TRUE, "gave EFI_NOT_FOUND"},
      {"unknown firmware file", DevicePathBuilder(FirmwareLoadFileDevicePath()).FvFile(EFI_GLOBAL_VARIABLE).Path(),
       TRUE, "gave EFI_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted afresh for each case, as the log keeps growing over the loop.
    const size_t before = b.log.Entries(log_category::kDevice).size();
    EXPECT_EQ(Load(b, c.path, c.bootPolicy).status, EFI_NOT_FOUND);
    const auto records = b.log.Entries(log_category::kDevice);
    if (c.logged == nullptr) {
      EXPECT_EQ(records.size(), before);
    } else {
      // Exactly one record, so a refusal is neither silent nor reported twice. The assertion also
      // guards the back() that follows.
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_NE(records.back().text.find(c.logged), std::string::npos) << records.back().text;
    }
  }
  // A file that is there but no image is read and then refused by the loader, not by the device.
  EXPECT_EQ(Load(b, DiskFilePath(b.machine, "ssd", 1, "\\EFI\\tiny.efi", false).Path(), TRUE).status, EFI_LOAD_ERROR);
}

TEST(DeviceImages, NothingIsFoundBeforeTheDevicesAreConnected) {
  // The false leaves the devices unconnected, so nothing has published a protocol that the path
  // could be matched with.
  DeviceBoot b(ImageMachine(), false);
  EXPECT_EQ(Load(b, DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path(), TRUE).status,
            EFI_NOT_FOUND);
  // The same path now loads, which shows that the earlier failure came from the missing connection
  // and not from the path.
  b.devices().Connect();
  EXPECT_EQ(Load(b, DiskFilePath(b.machine, "ssd", 1, "\\EFI\\BOOT\\BOOTX64.EFI", false).Path(), TRUE).status,
            EFI_SUCCESS);
}

// Here the caller supplies the image bytes and the path together. The path is then not needed to
// find the file, yet it still decides the image's name and its DeviceHandle.
TEST(DeviceImages, AnImageHandedOverWithItsRomPathIsNamedAfterTheRom) {
  DeviceBoot b(ImageMachine());
  const auto roms = b.devices().OptionRomImages();
  std::vector<UINT8> path = roms[0].path;
  // LoadImage takes pointers to non-const data, so the path and the image are copied into vectors
  // that the test owns.
  std::vector<UINT8> image(roms[0].image->efiImage.begin(), roms[0].image->efiImage.end());
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(b.bs()->LoadImage(FALSE, b.boot.FirmwareCore(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                              image.data(), image.size(), &handle),
            EFI_SUCCESS);
  const Image* loaded = b.boot.GetBoot().images->Find(handle);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->name, "gpu option ROM");
  EXPECT_EQ(loaded->loadedImage.DeviceHandle, b.devices().PciDevices()[0]->handle);
  EXPECT_EQ(
      roms[0].pathText, "PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0," + [&] {
        // Large enough for any 64-bit value: "0x", at most 16 digits and the terminator make 19
        // characters.
        char end[24];
        std::snprintf(end, sizeof end, "0x%llX", static_cast<unsigned long long>(roms[0].image->end));
        return std::string(end);
      }() + ")");
}

}  // namespace
}  // namespace sim::test
