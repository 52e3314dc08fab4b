// A target image (a UEFI PE32+ image built for the firmware, not a host driver image) laid out
// in guest memory for the CPU emulator: headers and sections at their RVAs, the DIR64 base
// relocations applied for where it landed. Such an image links nothing: one with an import (or
// delay-import) table, or a relocation of a type other than DIR64, is refused with
// EFI_LOAD_ERROR, as is one whose relocation blocks leave the image.
#pragma once
#include <span>
#include <vector>

#include "sim/emulator/arena.h"
#include "sim/image/pe_image.h"

namespace sim {

struct CodeRange {
  UINT64 start = 0;
  UINT64 end = 0;  // exclusive
};

struct TargetImage {
  std::span<UINT8> memory;         // in the arena: LoadedImage.ImageBase and ImageSize
  UINT64 entry = 0;                // guest address of the entry point
  std::vector<CodeRange> code;     // the executable sections
  std::vector<UINT64> pauses;      // every `pause` in them (F3 90): where the processor yields
};

// Throws ImageError (EFI_LOAD_ERROR for a malformed or linking image, EFI_OUT_OF_RESOURCES when
// the arena has no room). The caller owns the arena block (TargetImage::memory).
TargetImage LoadTargetImage(std::span<const UINT8> file, const PeImage& image, Arena& arena);

}  // namespace sim
