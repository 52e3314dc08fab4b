/*
 * Builds PCI option ROMs out of UEFI images and finds the UEFI images in an existing ROM. Both
 * directions use the same layout: a ROM is a chain of expansion ROM images, each with a header
 * that points to a PCI data structure, whose length in 512-byte units leads to the next image. The
 * builder reads machine and subsystem from the PE headers and stores them in the ROM header, where
 * the finder picks them up without looking at the PE file.
 */
#include "sim/devices/pci_option_rom.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/unaligned.h"
#include "uefi/pci_option_rom.h"

namespace sim {
namespace {

// Where MakePciOptionRom puts the PCI data structure and the UEFI image in each ROM image.
constexpr UINT16 kPcirOffset = 0x1C;
// The assertions below keep header, data structure and UEFI image from overlapping, since the
// builder copies them to these fixed offsets one after another.
constexpr UINT16 kEfiImageOffset = 0x40;
static_assert(kPcirOffset >= sizeof(EFI_PCI_EXPANSION_ROM_HEADER));
static_assert(kEfiImageOffset >= kPcirOffset + sizeof(PCI_3_0_DATA_STRUCTURE));

// Machine and subsystem of a PE/COFF image, read within its bytes.
bool PeFacts(std::span<const UINT8> image, UINT16& machine, UINT16& subsystem) {
  // The 0x40 bytes cover the whole DOS header, including the PE header's offset at 0x3C that is
  // read next.
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  const UINT32 pe = ReadUnaligned32(image.data() + 0x3C);
  // 24 bytes are the PE signature and file header; 70 reach the end of the two-byte subsystem
  // field at 68 in the optional header. Comparing `pe` with the size first keeps the subtraction
  // from wrapping.
  if (pe > image.size() || image.size() - pe < 24 + 70) return false;
  if (std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) return false;
  machine = ReadUnaligned16(image.data() + pe + 4);
  subsystem = ReadUnaligned16(image.data() + pe + 24 + 68);  // the same offset in PE32 and PE32+
  return true;
}

}  // namespace

std::vector<UINT8> MakePciOptionRom(std::span<const std::vector<UINT8>> efiImages, UINT16 vendorId, UINT16 deviceId,
                                    UINT32 classCode) {
  std::vector<UINT8> rom;
  for (size_t i = 0; i < efiImages.size(); ++i) {
    const std::vector<UINT8>& efi = efiImages[i];
    UINT16 machine = 0, subsystem = 0;
    if (!PeFacts(efi, machine, subsystem))
      throw std::invalid_argument("option ROM image " + std::to_string(i) + " is not a PE/COFF image");
    // Rounds up to whole units. A 1000-byte image needs 64 + 1000 = 1064 bytes, so 3 units or 1536
    // bytes, and the resize below fills the rest with zeros.
    const UINT64 units = (kEfiImageOffset + efi.size() + PCI_EXPANSION_ROM_UNIT - 1) / PCI_EXPANSION_ROM_UNIT;
    if (units > 0xFFFF)
      throw std::invalid_argument("option ROM image " + std::to_string(i) + " of " + std::to_string(efi.size()) +
                                  " bytes does not fit an expansion ROM image");
    const size_t start = rom.size();
    rom.resize(start + units * PCI_EXPANSION_ROM_UNIT, 0);
    // Taken after the resize, which may move the buffer; a pointer from an earlier round would be
    // stale.
    UINT8* at = rom.data() + start;

    EFI_PCI_EXPANSION_ROM_HEADER header{};
    header.Signature = PCI_EXPANSION_ROM_HEADER_SIGNATURE;
    header.InitializationSize = static_cast<UINT16>(units);
    header.EfiSignature = EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE;
    header.EfiSubsystem = subsystem;
    header.EfiMachineType = machine;
    header.EfiImageHeaderOffset = kEfiImageOffset;
    header.PcirOffset = kPcirOffset;
    std::memcpy(at, &header, sizeof header);

    PCI_3_0_DATA_STRUCTURE pcir{};
    pcir.Signature = PCI_DATA_STRUCTURE_SIGNATURE;
    pcir.VendorId = vendorId;
    pcir.DeviceId = deviceId;
    pcir.Length = sizeof pcir;
    pcir.Revision = 3;
    // The class code is stored lowest byte first, so 0x010802 becomes 02, 08, 01.
    pcir.ClassCode[0] = static_cast<UINT8>(classCode);
    pcir.ClassCode[1] = static_cast<UINT8>(classCode >> 8);
    pcir.ClassCode[2] = static_cast<UINT8>(classCode >> 16);
    pcir.ImageLength = static_cast<UINT16>(units);
    pcir.CodeType = PCI_CODE_TYPE_EFI_IMAGE;
    // Only the final image carries the mark that ends the walk in FindOptionRomImages.
    pcir.Indicator = i + 1 == efiImages.size() ? PCI_INDICATOR_LAST_IMAGE : 0;
    std::memcpy(at + kPcirOffset, &pcir, sizeof pcir);
    std::memcpy(at + kEfiImageOffset, efi.data(), efi.size());
  }
  return rom;
}

std::vector<OptionRomImage> FindOptionRomImages(std::span<const UINT8> rom) {
  std::vector<OptionRomImage> images;
  UINT64 offset = 0;
  // `offset` never exceeds the ROM size, because each step is cut to the bytes left, so this
  // subtraction cannot wrap. An empty ROM gives an empty list.
  while (rom.size() - offset >= sizeof(EFI_PCI_EXPANSION_ROM_HEADER)) {
    EFI_PCI_EXPANSION_ROM_HEADER header;
    std::memcpy(&header, rom.data() + offset, sizeof header);
    if (header.Signature != PCI_EXPANSION_ROM_HEADER_SIGNATURE) break;
    const UINT64 pcirAt = offset + header.PcirOffset;
    // The data structure must lie wholly inside the ROM before it is copied out. memcpy is used
    // because it can start at any alignment.
    if (pcirAt > rom.size() || rom.size() - pcirAt < sizeof(PCI_3_0_DATA_STRUCTURE)) break;
    PCI_3_0_DATA_STRUCTURE pcir;
    std::memcpy(&pcir, rom.data() + pcirAt, sizeof pcir);
    // A zero length would leave `offset` where it is and repeat the same image for ever.
    if (pcir.Signature != PCI_DATA_STRUCTURE_SIGNATURE || pcir.ImageLength == 0) break;
    // An image that claims more than the ROM holds ends at the ROM's end.
    const UINT64 length = std::min<UINT64>(UINT64{pcir.ImageLength} * PCI_EXPANSION_ROM_UNIT, rom.size() - offset);
    if (pcir.CodeType == PCI_CODE_TYPE_EFI_IMAGE && header.EfiSignature == EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE &&
        header.EfiImageHeaderOffset < length) {
      OptionRomImage image;
      image.start = offset;
      // `end` is inclusive: an image of 1536 bytes at offset 0 ends at 1535 and the next one
      // starts at 1536.
      image.end = offset + length - 1;
      // The span points into the caller's ROM bytes and is valid only as long as they are.
      image.efiImage = rom.subspan(offset + header.EfiImageHeaderOffset, length - header.EfiImageHeaderOffset);
      image.compressed = header.CompressionType == EFI_PCI_EXPANSION_ROM_HEADER_COMPRESSED;
      image.subsystem = header.EfiSubsystem;
      image.machine = header.EfiMachineType;
      images.push_back(image);
    }
    if ((pcir.Indicator & PCI_INDICATOR_LAST_IMAGE) != 0) break;
    offset += length;
  }
  return images;
}

}  // namespace sim
