// PCI option ROMs: wrapping UEFI images into a ROM as a card's firmware carries them, and
// finding the UEFI images of a ROM as the PCI bus driver does before it loads them. An image is
// named by the device path PciRoot/Pci/Offset(start, end), start and end (inclusive) bounding
// its expansion ROM image within the ROM.
#pragma once
#include <span>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

struct OptionRomImage {
  UINT64 start = 0;  // offset of the expansion ROM image's header in the ROM
  UINT64 end = 0;    // its last byte
  // The UEFI image inside it, up to the end of its expansion ROM image (padding included), as
  // the PCI bus driver hands it to LoadImage.
  std::span<const UINT8> efiImage;
  bool compressed = false;  // CompressionType 1: the image is EFI-compressed
  UINT16 subsystem = 0;
  UINT16 machine = 0;
};

// A ROM of one expansion ROM image per UEFI image, in order, the last marked as last. Throws
// std::invalid_argument for a file that is not a PE/COFF image or a ROM image larger than the
// 32 MiB its length field can state.
std::vector<UINT8> MakePciOptionRom(std::span<const std::vector<UINT8>> efiImages, UINT16 vendorId, UINT16 deviceId,
                                    UINT32 classCode);

// The uncompressed and compressed UEFI images of `rom`, walking its images from offset 0 until
// the one marked last, a header without its signatures, or the end of the ROM. Legacy images
// are passed over. Nothing is read outside `rom`.
std::vector<OptionRomImage> FindOptionRomImages(std::span<const UINT8> rom);

}  // namespace sim
