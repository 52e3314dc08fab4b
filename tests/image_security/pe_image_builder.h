// Small PE32, PE32+ and terse images made field by field, for the header check and the
// measurement tests. Build() gives a consistent image; a test then breaks the one field it is
// about through the offsets the image records.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "uefi/pe_coff.h"

namespace image_security_test {

// The builders copy these four numbers into the section header unchecked, so a spec may hold
// values that contradict each other or the file.
struct PeSectionSpec {
  UINT32 virtualAddress;
  UINT32 virtualSize;
  UINT32 pointerToRawData;
  UINT32 sizeOfRawData;
};

// The defaults agree with one another. With a DOS header the section table starts at 0x148 and its
// two headers end at 0x198, inside the 0x200 bytes of headers. The sections' data then fills the
// file from 0x200 to 0x600, and the image ends at 0x3000, one alignment step past the start of the
// second section.
struct PeImageSpec {
  bool pe32Plus = true;
  bool dosHeader = true;
  UINT16 machine = IMAGE_FILE_MACHINE_X64;
  UINT16 subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  UINT16 characteristics = EFI_IMAGE_FILE_EXECUTABLE_IMAGE;
  UINT64 imageBase = 0x180000000ull;
  // The size of the optional header and the place of the section table both follow from this
  // count. codeView and certificateTableSize write directory entries 6 and 4, so the count must
  // reach past them, or the section headers would be overwritten.
  UINT32 numberOfRvaAndSizes = 16;
  UINT32 sizeOfHeaders = 0x200;
  UINT32 sizeOfImage = 0x3000;
  UINT32 sectionAlignment = 0x1000;
  std::vector<PeSectionSpec> sections = {{0x1000, 0x180, 0x200, 0x200}, {0x2000, 0x100, 0x400, 0x200}};
  // A debug directory of one CodeView entry at the start of the second section.
  bool codeView = false;
  // By default 0x40 past the start of the second section, which matches the file pointer 0x440
  // that BuildPeImage puts in the same entry.
  UINT32 codeViewAddressOfRawData = 0x2040;  // 0: the debug data lies only in the file
  UINT32 codeViewSizeOfData = 0x20;
  // Bytes of a certificate table appended at the end of the file (0: none).
  UINT32 certificateTableSize = 0;
};

// The image and where its fields lie.
struct PeImage {
  std::vector<UINT8> bytes;
  size_t pe = 0;        // the PE signature
  size_t optional = 0;  // the optional header
  // Stays 0 for a terse image, as pe and optional do, so Directory() has a meaning for PE images
  // alone.
  size_t directories = 0;
  size_t sections = 0;  // the section table

  size_t Directory(UINT32 index) const { return directories + 8 * index; }
  size_t Section(UINT32 index) const { return sections + sizeof(EFI_IMAGE_SECTION_HEADER) * index; }
  // memcpy lets a field lie at an unaligned offset. There is no bounds check: offset plus the size
  // of T must stay within bytes. T decides how many bytes are overwritten, so callers name it
  // instead of leaving it to the literal's type.
  template <typename T>
  void Put(size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  template <typename T>
  T Get(size_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
};

inline PeImage BuildPeImage(const PeImageSpec& spec) {
  PeImage image;
  image.pe = spec.dosHeader ? sizeof(EFI_IMAGE_DOS_HEADER) : 0;
  // With 16 directories this is 112 + 8 * 16 = 240 for PE32+ and 96 + 8 * 16 = 224 for PE32.
  const size_t optionalSize =
      (spec.pe32Plus ? EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64 : EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE32) +
      8 * spec.numberOfRvaAndSizes;
  image.optional = image.pe + 4 + sizeof(EFI_IMAGE_FILE_HEADER);
  image.directories = image.optional + (spec.pe32Plus ? EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64
                                                      : EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE32);
  image.sections = image.optional + optionalSize;

  size_t fileSize = spec.sizeOfHeaders;
  for (const auto& s : spec.sections) {
    // A section without file data is left out because its pointer need not make sense: 0xFFFFFFF0
    // with size 0 would otherwise ask for a file of almost 4 GiB.
    if (s.sizeOfRawData != 0) fileSize = std::max<size_t>(fileSize, s.pointerToRawData + s.sizeOfRawData);
  }
  // Room for the 264-byte header read even when the headers are short.
  fileSize = std::max(fileSize, image.pe + sizeof(EFI_IMAGE_NT_HEADERS64));
  image.bytes.assign(fileSize, 0);

  if (spec.dosHeader) {
    image.Put<UINT16>(0, EFI_IMAGE_DOS_SIGNATURE);
    image.Put<UINT32>(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew), static_cast<UINT32>(image.pe));
  }
  image.Put<UINT32>(image.pe, EFI_IMAGE_NT_SIGNATURE);
  EFI_IMAGE_FILE_HEADER file{};
  file.Machine = spec.machine;
  file.NumberOfSections = static_cast<UINT16>(spec.sections.size());
  file.SizeOfOptionalHeader = static_cast<UINT16>(optionalSize);
  file.Characteristics = spec.characteristics;
  std::memcpy(image.bytes.data() + image.pe + 4, &file, sizeof file);

  if (spec.pe32Plus) {
    EFI_IMAGE_OPTIONAL_HEADER64 h{};
    h.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    h.ImageBase = spec.imageBase;
    h.SectionAlignment = spec.sectionAlignment;
    h.FileAlignment = 0x200;
    h.SizeOfImage = spec.sizeOfImage;
    h.SizeOfHeaders = spec.sizeOfHeaders;
    h.Subsystem = spec.subsystem;
    h.NumberOfRvaAndSizes = spec.numberOfRvaAndSizes;
    // Copies just the fields before the data directories. The directories stay zero, and a spec
    // with fewer than sixteen of them is not overrun by the full array in the struct.
    std::memcpy(image.bytes.data() + image.optional, &h, EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64);
  } else {
    EFI_IMAGE_OPTIONAL_HEADER32 h{};
    h.Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    h.ImageBase = static_cast<UINT32>(spec.imageBase);
    h.SectionAlignment = spec.sectionAlignment;
    h.FileAlignment = 0x200;
    h.SizeOfImage = spec.sizeOfImage;
    h.SizeOfHeaders = spec.sizeOfHeaders;
    h.Subsystem = spec.subsystem;
    h.NumberOfRvaAndSizes = spec.numberOfRvaAndSizes;
    std::memcpy(image.bytes.data() + image.optional, &h, EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE32);
  }

  for (size_t i = 0; i < spec.sections.size(); ++i) {
    EFI_IMAGE_SECTION_HEADER s{};
    // Six bytes take in the terminating NUL of either name; the rest of the 8-byte field is
    // already zero.
    std::memcpy(s.Name, i == 0 ? ".text" : ".data", 6);
    s.Misc.VirtualSize = spec.sections[i].virtualSize;
    s.VirtualAddress = spec.sections[i].virtualAddress;
    s.PointerToRawData = spec.sections[i].pointerToRawData;
    s.SizeOfRawData = spec.sections[i].sizeOfRawData;
    std::memcpy(image.bytes.data() + image.Section(static_cast<UINT32>(i)), &s, sizeof s);
  }

  if (spec.codeView) {
    // at() throws when the spec has fewer than two sections. The directory gets the section's
    // address while the entry is written at its file pointer, by default 0x2000 and 0x400.
    const PeSectionSpec& data = spec.sections.at(1);
    image.Put<UINT32>(image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG), data.virtualAddress);
    image.Put<UINT32>(image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) + 4, sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY));
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY entry{};
    entry.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW;
    entry.SizeOfData = spec.codeViewSizeOfData;
    entry.AddressOfRawData = spec.codeViewAddressOfRawData;
    // Set even when codeViewAddressOfRawData is 0; an entry with a file pointer but no address is
    // how data that lies only in the file is expressed.
    entry.PointerToRawData = data.pointerToRawData + 0x40;
    std::memcpy(image.bytes.data() + data.pointerToRawData, &entry, sizeof entry);
  }

  if (spec.certificateTableSize != 0) {
    // This directory holds a file offset where the others hold image addresses. It must be taken
    // before the resize below, while size() is still the start of the table: 0x600 by default. The
    // appended bytes are filler without any certificate structure.
    image.Put<UINT32>(image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY), static_cast<UINT32>(image.bytes.size()));
    image.Put<UINT32>(image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) + 4, spec.certificateTableSize);
    image.bytes.resize(image.bytes.size() + spec.certificateTableSize, 0xC7);
  }
  return image;
}

struct TerseImageSpec {
  UINT16 machine = IMAGE_FILE_MACHINE_X64;
  UINT8 subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  // The PE headers before the section table that the terse header replaced; addresses in the
  // file lie StrippedSize - 40 = 0x160 bytes lower than in the PE image.
  UINT16 strippedSize = 0x188;
  UINT32 baseOfCode = 0x200;
  UINT64 imageBase = 0x10000;
  bool relocations = true;
  // Section fields as the PE image had them (file and section alignment alike).
  std::vector<PeSectionSpec> sections = {{0x200, 0x180, 0x200, 0x200}, {0x400, 0x100, 0x400, 0x200}};
  bool codeView = false;
};

inline PeImage BuildTerseImage(const TerseImageSpec& spec) {
  PeImage image;
  image.sections = sizeof(EFI_TE_IMAGE_HEADER);
  // Both operands end up unsigned, so strippedSize must be at least 40. A value of exactly 40
  // lowers nothing.
  const size_t lowering = spec.strippedSize - sizeof(EFI_TE_IMAGE_HEADER);
  size_t fileSize = image.sections + sizeof(EFI_IMAGE_SECTION_HEADER) * spec.sections.size();
  for (const auto& s : spec.sections) {
    // A section that ends below the lowering is skipped, since the unsigned difference would wrap
    // to a huge size: one at 0x100 of 0x10 bytes ends at 0x110, below 0x160. The default file ends
    // at 0x600 - 0x160 = 0x4A0.
    if (s.pointerToRawData + s.sizeOfRawData > lowering)
      fileSize = std::max<size_t>(fileSize, s.pointerToRawData + s.sizeOfRawData - lowering);
  }
  fileSize = std::max(fileSize, sizeof(EFI_IMAGE_NT_HEADERS64));
  image.bytes.assign(fileSize, 0);

  EFI_TE_IMAGE_HEADER te{};
  te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  te.Machine = spec.machine;
  te.NumberOfSections = static_cast<UINT8>(spec.sections.size());
  te.Subsystem = spec.subsystem;
  te.StrippedSize = spec.strippedSize;
  te.BaseOfCode = spec.baseOfCode;
  te.ImageBase = spec.imageBase;
  // 0x480 to 0x490 lies inside the default second section. Without relocations the entry stays
  // zero, which the header check reports as RelocsStripped.
  if (spec.relocations) te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x480, 0x10};
  if (spec.codeView) {
    te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG] = {spec.sections.at(1).virtualAddress,
                                                            sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)};
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY entry{};
    entry.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW;
    entry.SizeOfData = 0x20;
    entry.AddressOfRawData = spec.sections[1].virtualAddress + 0x40;
    // The addresses inside the entry keep the PE image's numbering; the entry's own place in the
    // file is lowered, by default to 0x400 - 0x160 = 0x2A0.
    std::memcpy(image.bytes.data() + spec.sections[1].pointerToRawData - lowering, &entry, sizeof entry);
  }
  std::memcpy(image.bytes.data(), &te, sizeof te);
  for (size_t i = 0; i < spec.sections.size(); ++i) {
    EFI_IMAGE_SECTION_HEADER s{};
    s.Misc.VirtualSize = spec.sections[i].virtualSize;
    s.VirtualAddress = spec.sections[i].virtualAddress;
    s.PointerToRawData = spec.sections[i].pointerToRawData;
    s.SizeOfRawData = spec.sections[i].sizeOfRawData;
    std::memcpy(image.bytes.data() + image.Section(static_cast<UINT32>(i)), &s, sizeof s);
  }
  return image;
}

}  // namespace image_security_test
