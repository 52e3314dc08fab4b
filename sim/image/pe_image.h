// A checked view of a PE32+ image file. ParsePeImage checks that every header, section and data
// directory the file states lies inside it and is consistent before anything reads through it;
// the view keeps offsets into the caller's bytes, which must outlive it.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/pe_coff.h"

namespace sim {

struct PeSection {
  std::string name;  // up to 8 characters
  UINT32 virtualAddress = 0;
  UINT32 virtualSize = 0;
  UINT32 rawOffset = 0;
  UINT32 rawSize = 0;
  UINT32 characteristics = 0;
};

struct PeImage {
  UINT32 peHeaderOffset = 0;  // e_lfanew
  UINT16 machine = 0;
  UINT16 characteristics = 0;
  UINT16 magic = 0;
  UINT16 subsystem = 0;
  UINT64 imageBase = 0;
  UINT32 addressOfEntryPoint = 0;
  UINT32 sectionAlignment = 0;
  UINT32 fileAlignment = 0;
  UINT32 sizeOfImage = 0;
  UINT32 sizeOfHeaders = 0;
  UINT32 checkSum = 0;
  std::vector<EFI_IMAGE_DATA_DIRECTORY> directories;  // NumberOfRvaAndSizes entries
  std::vector<PeSection> sections;

  const PeSection* FindSection(std::string_view name) const;
  EFI_IMAGE_DATA_DIRECTORY Directory(UINT32 index) const;  // zero when absent
  bool IsSigned() const { return Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY).Size != 0; }
};

// Images larger than this in memory are refused rather than laid out.
constexpr UINT32 kMaxImageSize = 256u << 20;

// Throws ImageError: EFI_LOAD_ERROR for a file that is not a well-formed PE image, EFI_UNSUPPORTED
// for a well-formed one this machine cannot run (another machine type, PE32, a subsystem that is
// not a UEFI application or driver).
PeImage ParsePeImage(std::span<const UINT8> file);

// The section's bytes in the file (its SizeOfRawData, which ParsePeImage checked).
std::span<const UINT8> SectionData(std::span<const UINT8> file, const PeSection& section);

// The image as a loader lays it out: headers, then each section at its RVA, the rest zero.
std::vector<UINT8> LayOutImage(std::span<const UINT8> file, const PeImage& image);

// The PE checksum: 16-bit one's-complement-style sum of the file with the CheckSum field taken
// as zero, plus the file's length.
UINT32 PeChecksum(std::span<const UINT8> file, UINT32 checkSumOffset);

}  // namespace sim
