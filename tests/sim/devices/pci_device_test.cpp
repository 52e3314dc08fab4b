// PCI devices as the PCI bus driver publishes them: location, attributes with the embedded-ROM
// fact, configuration space, option ROMs wrapped and walked, and their paths behind bridges.
#include <cstring>

#include "sim/devices/pci_option_rom.h"
#include "tests/sim/devices/device_fixture.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/pci_option_rom.h"
#include "uefi/protocols/pci_io.h"

namespace sim::test {
namespace {

// The headers a ROM builder reads of a PE/COFF image, and nothing else: small enough that every
// 16-bit offset of a ROM image points past it.
std::vector<UINT8> TinyPe() {
  // Zeros stand in the fields that stay unset. The offset stored at 0x3C leads to the signature at
  // 0x40, and the 16-bit machine field follows the four signature bytes at 0x44.
  std::vector<UINT8> pe(256, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x40;
  std::memcpy(pe.data() + 0x40, "PE\0\0", 4);
  // Low byte first: 0x64 then 0x86 reads back as 0x8664.
  pe[0x44] = 0x64;  // x64
  pe[0x45] = 0x86;
  // Signature and file header take 24 bytes and the subsystem lies 68 bytes into the optional
  // header, so its low byte is at 64 + 24 + 68 = 156.
  pe[0x40 + 24 + 68] = 10;  // an application
  return pe;
}

// The tests find these devices by index, so the order matters: 0 is behind a bridge and has a ROM,
// 1 is on the root bus and has none.
Machine PciMachine() {
  Machine machine;
  PciDeviceSpec gpu;
  gpu.name = "gpu";
  gpu.path = {0, {{0x01, 0}}, {0, 0}};
  gpu.bus = 1;
  gpu.vendorId = 0x10DE;
  gpu.deviceId = 0x2504;
  gpu.classCode = 0x030000;
  gpu.attributes = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  // Two images, so that a walk has to step from the first to the second. The IDs and class repeat
  // those of the device above.
  gpu.optionRom =
      MakePciOptionRom(std::vector<std::vector<UINT8>>{ProbeImage(), ProbeImage()}, 0x10DE, 0x2504, 0x030000);
  machine.pciDevices.push_back(gpu);
  PciDeviceSpec lan;
  lan.name = "lan";
  lan.path.node = {0x1F, 6};
  machine.pciDevices.push_back(lan);
  return machine;
}

TEST(PciDevices, ReportTheirLocationConfigurationAndRom) {
  DeviceBoot b(PciMachine());
  const PciDevice& gpu = *b.devices().PciDevices()[0];
  EXPECT_EQ(gpu.Path().Text(), "PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)");
  auto* io = b.Get<EFI_PCI_IO_PROTOCOL>(gpu.handle, EFI_PCI_IO_PROTOCOL_GUID);
  ASSERT_NE(io, nullptr);
  // Nine is not among the expected answers, so an output the call leaves unwritten fails the
  // comparison.
  UINTN segment = 9, bus = 9, device = 9, function = 9;
  ASSERT_EQ(io->GetLocation(io, &segment, &bus, &device, &function), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINTN>({segment, bus, device, function}), std::vector<UINTN>({0, 1, 0, 0}));
  EXPECT_EQ(io->GetLocation(io, &segment, nullptr, &device, &function), EFI_INVALID_PARAMETER);

  UINT32 ids = 0;
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, &ids), EFI_SUCCESS);
  // The vendor ID is the low half of the first register and the device ID the high half: 0x2504 <<
  // 16 | 0x10DE.
  EXPECT_EQ(ids, 0x250410DEu);
  // The IDs are read-only; other registers keep what is written.
  const UINT32 written[2] = {0xFFFFFFFF, 0x12345678};
  // A write to the IDs succeeds and is dropped, so the status alone doesn't tell whether a
  // register took the value; the reads below do.
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0, 1, const_cast<UINT32*>(&written[0])), EFI_SUCCESS);
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0x40, 1, const_cast<UINT32*>(&written[1])), EFI_SUCCESS);
  UINT32 back[2] = {};
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0, 1, &back[0]), EFI_SUCCESS);
  ASSERT_EQ(io->Pci.Read(io, EfiPciIoWidthUint32, 0x40, 1, &back[1]), EFI_SUCCESS);
  EXPECT_EQ(back[0], 0x250410DEu);
  EXPECT_EQ(back[1], 0x12345678u);
  UINT8 bytes[8] = {};
  // Two 16-bit reads from 4094 would end at 4098, past 4096. The offset is aligned, so the range
  // is the reason for the refusal.
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint16, 4094, 2, bytes), EFI_UNSUPPORTED);  // runs past 4 KiB
  // Configuration space is reached in units of 1, 2 or 4 bytes, so the 64-bit width is a bad
  // parameter even at offset 0.
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint64, 0, 1, bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Pci.Read(io, EfiPciIoWidthUint8, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Mem.Read(io, EfiPciIoWidthUint32, 0, 0, 1, bytes), EFI_UNSUPPORTED);

  // The ROM as the device holds it, and the two UEFI images in it.
  ASSERT_NE(io->RomImage, nullptr);
  EXPECT_EQ(io->RomSize, b.machine.pciDevices[0].optionRom.size());
  const auto images = FindOptionRomImages({static_cast<const UINT8*>(io->RomImage), io->RomSize});
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].start, 0u);
  // `end` is the image's last byte, not one past it, hence the + 1 here and in the check against
  // the ROM's size.
  EXPECT_EQ(images[1].start, images[0].end + 1);
  EXPECT_EQ(images[1].end + 1, io->RomSize);
  EXPECT_EQ(std::memcmp(images[1].efiImage.data(), ProbeImage().data(), ProbeImage().size()), 0);
  EXPECT_EQ(images[0].subsystem, 11);  // a boot service driver
  EXPECT_FALSE(images[0].compressed);

  auto* lan = b.Get<EFI_PCI_IO_PROTOCOL>(b.devices().PciDevices()[1]->handle, EFI_PCI_IO_PROTOCOL_GUID);
  ASSERT_NE(lan, nullptr);
  EXPECT_EQ(lan->RomImage, nullptr);
  EXPECT_EQ(lan->RomSize, 0u);
}

TEST(PciDevices, AttributesChangeWithinWhatIsSupportedAndTheEmbeddedBitsStay) {
  DeviceBoot b(PciMachine());
  auto* io = b.Get<EFI_PCI_IO_PROTOCOL>(b.devices().PciDevices()[0]->handle, EFI_PCI_IO_PROTOCOL_GUID);
  ASSERT_NE(io, nullptr);
  // Reads the current attributes afresh on each call, so every step below is checked by its effect
  // and not just by its status.
  const auto get = [&] {
    UINT64 value = 0;
    EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, &value), EFI_SUCCESS);
    return value;
  };
  EXPECT_EQ(get(), EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
  UINT64 supported = 0;
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSupported, 0, &supported), EFI_SUCCESS);
  // 0x0700 is I/O (0x0100), memory (0x0200) and bus master (0x0400) together.
  EXPECT_EQ(supported, 0x0700u | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);

  // Enable adds to what is set: 0x0200 | 0x0400 = 0x0600.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(get(), 0x0600u | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
  // Disabling the embedded-ROM bit is no error: the memory bit goes and the ROM bit stays.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable,
                           EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(get(), EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
  // Set replaces instead of adding, so bus master is gone afterwards, yet the ROM bit survives
  // though the request lacks it.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_IO, nullptr), EFI_SUCCESS);
  EXPECT_EQ(get(), EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);

  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io->Attributes(io, EfiPciIoAttributeOperationMaximum, 0, &supported), EFI_INVALID_PARAMETER);
  // The refused calls above left the attributes as they were.
  EXPECT_EQ(get(), EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM);
}

TEST(OptionRoms, AWalkStopsAtWhatIsNoImageAndNeverLeavesTheRom) {
  const std::vector<UINT8> rom = MakePciOptionRom(std::vector<std::vector<UINT8>>{TinyPe()}, 0x8086, 0x1, 0);
  // The headers and the 256-byte image don't fill a 512-byte unit, and a ROM image's length is
  // counted in such units.
  ASSERT_EQ(rom.size(), 512u);
  struct Case {
    const char* name;
    size_t keep;  // bytes of the ROM kept
    size_t offset;
    std::vector<UINT8> bytes;  // written at `offset`
    size_t images;
  };
  // The data structure directly follows the 0x1C-byte EFI ROM header. The offsets in the cases
  // below are built on this.
  const size_t pcir = 0x1C;
  // Each case first shortens the ROM to `keep` bytes, then writes its patch. Two-byte patches are
  // little-endian: {0xF0, 0xFF} at 0x18 makes the data structure's offset 0xFFF0, far beyond 512.
  const Case cases[] = {
      {"whole", rom.size(), 0, {}, 1},
      {"cut inside its header", 20, 0, {}, 0},
      {"cut inside the data structure", pcir + 10, 0, {}, 0},
      {"cut inside the image", 0x100, 0, {}, 1},  // what is there is passed on, bounded by the ROM
      {"no signature", rom.size(), 0, {0x00, 0x00}, 0},
      {"data structure past the end", rom.size(), 0x18, {0xF0, 0xFF}, 0},
      {"zero length", rom.size(), pcir + 0x10, {0, 0}, 0},
      {"legacy code", rom.size(), pcir + 0x14, {PCI_CODE_TYPE_PCAT_IMAGE}, 0},
      {"image offset past its end", rom.size(), 0x16, {0xFF, 0xFF}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UINT8> bytes(rom.begin(), rom.begin() + c.keep);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    const auto images = FindOptionRomImages(bytes);
    ASSERT_EQ(images.size(), c.images);
    for (const auto& image : images) {
      // These bounds matter most for the cut image: its header still claims 512 bytes while 256
      // are there, so the last index may be 255 at most.
      EXPECT_LE(image.end, bytes.size() - 1);
      EXPECT_GE(image.efiImage.data(), bytes.data());
      EXPECT_LE(image.efiImage.data() + image.efiImage.size(), bytes.data() + bytes.size());
    }
  }
  // A second image without the last-image mark is walked to; the walk ends with the ROM.
  std::vector<UINT8> unmarked = rom;
  // Clears the indicator byte that holds the last-image mark.
  unmarked[pcir + 0x15] = 0;
  EXPECT_EQ(FindOptionRomImages(unmarked).size(), 1u);
  std::vector<UINT8> twice = unmarked;
  // The marked ROM goes second, so the walk passes the unmarked image at 0 and ends at the marked
  // one at 512.
  twice.insert(twice.end(), rom.begin(), rom.end());
  EXPECT_EQ(FindOptionRomImages(twice).size(), 2u);

  EXPECT_THROW(
      MakePciOptionRom(std::vector<std::vector<UINT8>>{Bytes("not a PE image at all, just text....")}, 0, 0, 0),
      std::invalid_argument);
}

}  // namespace
}  // namespace sim::test
