// Host driver images: a PE32+ boot service driver that carries the driver's ELF shared object in
// its ".dxeelf" section, so that signing, measuring and Authenticode hashing of the PE file cover
// the code the simulator runs. The ".text" section holds only a stub at the entry point that
// returns EFI_UNSUPPORTED, should firmware ever jump to it; there are no imports and nothing to
// relocate.
//
// ".dxeelf" section layout (little-endian, offsets from the section's start):
//   0  Signature "DXE-ELF\0"
//   8  UINT32 Version (1)
//  12  UINT32 EntryNameOffset, 16 UINT32 EntryNameSize (bytes, no terminator)
//  20  UINT32 ElfOffset, 24 UINT32 ElfSize
//  28  UINT32 reserved (0)
// then the entry symbol's name (NUL-terminated) and, 16-byte aligned, the ELF file byte for byte.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/image/pe_image.h"

namespace sim {

inline constexpr std::string_view kDriverSectionName = ".dxeelf";
inline constexpr UINT32 kDriverPayloadVersion = 1;

struct DriverPayload {
  std::span<const UINT8> elf;  // inside the image file
  std::string entrySymbol;
};

// Wraps an ELF shared object as a host driver image. Throws ImageError when the ELF is not a
// loadable x86-64 shared object or the entry name is not a C identifier.
std::vector<UINT8> BuildDriverImage(std::span<const UINT8> elf, std::string_view entrySymbol);

// The payload of a parsed image: nothing when it has no ".dxeelf" section (a foreign UEFI image);
// throws ImageError (EFI_LOAD_ERROR) when the section is there but malformed or its ELF is not sane.
std::optional<DriverPayload> FindDriverPayload(std::span<const UINT8> file, const PeImage& image);

}  // namespace sim
