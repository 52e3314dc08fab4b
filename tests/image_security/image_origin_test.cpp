// Image origin: each kind of path on a small platform of volumes, PCI devices, disks, a
// network device and the firmware load-file device.
#include <deque>
#include <functional>
#include <string>

#include "image_security/image_origin.h"
#include "tests/image_security/device_paths.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/protocol_doubles.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace image_security_test {
namespace {

// The fixture puts each device's path and one protocol on a handle, then publishes three volume
// handles through gImageSecurity.TrustedFvs. Each table row builds an image path, which the single
// parameterised test passes to ClassifyImageOrigin to compare the answer. Rows and fixture are
// tied by path: a row reaches a device only if its leading nodes equal an installed path, so a
// changed node must change in both places.
constexpr EFI_GUID kTrustedVolume = {0x7A000001, 0x1111, 0x4111, {0x81, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kNestedVolume = {0x7A000002, 0x1111, 0x4111, {0x81, 0, 0, 0, 0, 0, 0, 2}};
constexpr EFI_GUID kUntrustedVolume = {0x7A000003, 0x1111, 0x4111, {0x81, 0, 0, 0, 0, 0, 0, 3}};
constexpr EFI_GUID kFile = {0x7A0000F1, 0x1111, 0x4111, {0x81, 0, 0, 0, 0, 0, 0, 0xF1}};
// The volume spans 0xFF800000 to 0xFF80FFFF. The fixture and the row for a file in it must build
// the same start and end, or the row no longer names the installed handle.
constexpr UINT64 kVolumeInMemory = 0xFF800000;

DevicePath TrustedFile() { return DevicePath().FvVol(kTrustedVolume).FvFile(kFile).End(); }
// The device number picks the answer: 2 has an embedded ROM, 3 an add-in one, 4 fails the
// attribute read, and 9 has no handle at all.
DevicePath Rom(UINT8 Device) { return DevicePath().PciRoot(0).Pci(Device, 0).Offset(0, 0xFFFF); }
// Left without an end node so that it serves twice: the fixture ends it here for the disk's
// handle, and a row appends a file node first.
DevicePath FixedDisk() { return DevicePath().PciRoot(0).Pci(0x17, 0).Sata(0).HardDrive(2); }
DevicePath UsbDisk() { return DevicePath().PciRoot(0).Pci(0x14, 0).Usb(3).HardDrive(1); }
DevicePath LoadFileStart() { return DevicePath().VendorMedia(FwLoadFileVendorGuid); }

// Every device a case may ask about, each with its path.
class OriginTest : public ImageSecurityTest {
 protected:
  OriginTest() {
    trusted_.push_back(Device(DevicePath().FvVol(kTrustedVolume).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_));
    trusted_.push_back(Device(DevicePath().FvVol(kTrustedVolume).FvVol(kNestedVolume).End(),
                              EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_));
    trusted_.push_back(Device(DevicePath().MemMap(kVolumeInMemory, kVolumeInMemory + 0xFFFF).End(),
                              EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_));
    // The handle is real and carries the volume protocol but stays out of trusted_, so its row
    // turns on the trusted list and not on a missing volume.
    Device(DevicePath().FvVol(kUntrustedVolume).End(), EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv_);
    Device(DevicePath().PciRoot(0).Pci(2, 0).End(), EFI_PCI_IO_PROTOCOL_GUID, &embeddedRom_);
    Device(DevicePath().PciRoot(0).Pci(3, 0).End(), EFI_PCI_IO_PROTOCOL_GUID, &addInRom_);
    Device(DevicePath().PciRoot(0).Pci(4, 0).End(), EFI_PCI_IO_PROTOCOL_GUID, &failingPci_);
    Device(FixedDisk().End(), EFI_BLOCK_IO_PROTOCOL_GUID, &fixedDisk_);
    // This disk offers only Block I/O 2 and the fixed one only Block I/O, so the two disk rows
    // cover both protocols.
    Device(UsbDisk().End(), EFI_BLOCK_IO2_PROTOCOL_GUID, &usbDisk_);
    Device(LoadFileStart().End(), EFI_LOAD_FILE_PROTOCOL_GUID, &loadFile_);
    // Handles borrows the vector's storage, so this comes after the last push_back; a later one
    // could reallocate and leave the pointer dangling.
    gImageSecurity.TrustedFvs.Handles = trusted_.data();
    gImageSecurity.TrustedFvs.Count = trusted_.size();
    gImageSecurity.TrustedFvs.Capacity = trusted_.size();
  }

  // Installs from the stored copy, since the argument is often a temporary that dies with the
  // call. The second Install is given the first one's handle, so path and protocol sit together.
  EFI_HANDLE Device(const DevicePath& Path, const EFI_GUID& Protocol, const void* Interface) {
    paths_.push_back(Path);
    EFI_HANDLE handle = Install(EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().Path());
    return Install(Protocol, Interface, handle);
  }

 private:
  Fv2Double fv_;
  PciIoDouble embeddedRom_{EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM | EFI_PCI_IO_ATTRIBUTE_MEMORY};
  PciIoDouble addInRom_{EFI_PCI_IO_ATTRIBUTE_MEMORY};
  // The embedded-ROM attribute is set along with a failing status, so the row for device 4 expects
  // unclassified for a failed read, not firmware. The lambda is there because status is assigned
  // after construction.
  PciIoDouble failingPci_ = [] {
    PciIoDouble pci(EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
    pci.status = EFI_UNSUPPORTED;
    return pci;
  }();
  BlockIoDouble fixedDisk_{false};
  BlockIo2Double usbDisk_{true};
  LoadFileDouble loadFile_;
  // A deque's push_back leaves existing elements in place, where a growing vector would relocate
  // them under the installed pointers.
  std::deque<DevicePath> paths_;  // the handles' paths, which must not move
  std::vector<EFI_HANDLE> trusted_;
};

// The path is a function so that it is built inside the running test, not while the
// namespace-scope table is initialised.
struct OriginCase {
  const char* name;
  std::function<DevicePath()> path;
  ImageOrigin origin;
};

class ImageOriginTest : public OriginTest, public ::testing::WithParamInterface<OriginCase> {};

// The local keeps the path's storage alive while the classifier reads through the raw pointer.
TEST_P(ImageOriginTest, ClassifiesThePath) {
  const DevicePath path = GetParam().path();
  EXPECT_EQ(ClassifyImageOrigin(path.Path()), GetParam().origin);
}

// Neighbouring rows mostly differ by a node or a device, to isolate one rule. For example, a file
// behind PCI device 9 finds no disk and is unclassified, while a network address node ahead of the
// file gives removable media without any disk.
const OriginCase kOriginCases[] = {
    {"FileOfATrustedVolume", [] { return TrustedFile(); }, OriginFirmware},
    {"FileOfAnUntrustedVolume", [] { return DevicePath().FvVol(kUntrustedVolume).FvFile(kFile).End(); },
     OriginUnclassified},
    {"FileOfAVolumeNestedInATrustedOne",
     [] { return DevicePath().FvVol(kTrustedVolume).FvVol(kNestedVolume).FvFile(kFile).End(); }, OriginFirmware},
    {"NestedVolumeFileWithANodeBehindIt",
     [] { return DevicePath().FvVol(kTrustedVolume).FvVol(kNestedVolume).FvFile(kFile).FvFile(kFile).End(); },
     OriginUnclassified},
    {"VolumeWithoutAFile", [] { return DevicePath().FvVol(kTrustedVolume).End(); }, OriginUnclassified},
    {"VolumeFileBehindADevice",
     // The volume's handle is the path up to the file, not a prefix that ends earlier.
     [] { return DevicePath().FvVol(kTrustedVolume).FvVol(kUntrustedVolume).FvFile(kFile).End(); }, OriginUnclassified},
    {"FileOfAVolumeInMemory",
     [] { return DevicePath().MemMap(kVolumeInMemory, kVolumeInMemory + 0xFFFF).FvFile(kFile).End(); }, OriginFirmware},
    {"EmbeddedOptionRom", [] { return Rom(2).End(); }, OriginFirmware},
    {"AddInOptionRom", [] { return Rom(3).End(); }, OriginOptionRom},
    {"OptionRomWithANodeBehindIt", [] { return Rom(2).FvFile(kFile).End(); }, OriginUnclassified},
    {"OptionRomWhoseAttributesCannotBeRead", [] { return Rom(4).End(); }, OriginUnclassified},
    {"OptionRomOfNoDevice", [] { return Rom(9).End(); }, OriginUnclassified},
    {"FileOnAFixedDisk", [] { return FixedDisk().File(u"\\EFI\\BOOT\\BOOTX64.EFI").End(); }, OriginFixedMedia},
    {"FileOnARemovableDisk", [] { return UsbDisk().File(u"\\EFI\\BOOT\\BOOTX64.EFI").End(); }, OriginRemovableMedia},
    {"FileOnNoDisk", [] { return DevicePath().PciRoot(0).Pci(9, 0).File(u"\\x.efi").End(); }, OriginUnclassified},
    {"NetworkAddressAheadOfAFile", [] { return DevicePath().PciRoot(0).Pci(0x1F, 6).Mac().File(u"\\boot.efi").End(); },
     OriginRemovableMedia},
    {"FirmwareLoadFile", [] { return LoadFileStart().End(); }, OriginFirmware},
    {"FirmwareLoadFileOfOneFile", [] { return LoadFileStart().FvFile(kFile).End(); }, OriginFirmware},
    {"FirmwareLoadFileOfTwoFiles", [] { return LoadFileStart().FvFile(kFile).FvFile(kFile).End(); },
     OriginUnclassified},
    {"FirmwareLoadFileVendorNodeNotFirst", [] { return DevicePath().PciRoot(0).Then(LoadFileStart()).End(); },
     OriginUnclassified},
    {"FirmwareLoadFileVendorNodeWithData",
     [] {
       // The vendor GUID alone is not enough: four data bytes make this node differ from the bare
       // one that the fixture installed, and the expected answer drops from firmware to
       // unclassified.
       return DevicePath().VendorMedia(FwLoadFileVendorGuid, {1, 2, 3, 4}).End();
     },
     OriginUnclassified},
    {"NodesWithoutClassifier", [] { return DevicePath().PciRoot(0).Pci(2, 0).End(); }, OriginUnclassified},
    {"InstanceEndBeforeAClassifiedNode", [] { return DevicePath().PciRoot(0).EndInstance().Mac().End(); },
     OriginRemovableMedia},
    // A node too short for its header ends the path there.
    {"ShortNodeBeforeTheFile",
     [] { return DevicePath().FvVol(kTrustedVolume).RawNode(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 2, 16).End(); },
     OriginUnclassified},
    {"ZeroLengthFirstNode",
     [] { return DevicePath().RawNode(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 0, 16).Then(TrustedFile()); },
     OriginUnclassified},
};

// Row names become test name suffixes, so GoogleTest needs them unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(ImageOrigin, ImageOriginTest, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace image_security_test
