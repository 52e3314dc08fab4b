/*
 * Turns the bytes of a PE32+ file into a checked description and lays the image out from it.
 * ParsePeImage works from the DOS header towards the sections and throws at the first
 * inconsistency, so each read rests on the checks before it. SectionData and LayOutImage check no
 * bounds themselves and must get the same bytes the PeImage was parsed from. PeChecksum needs no
 * parsed image.
 */
#include "sim/image/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/image/file_bytes.h"
#include "sim/image/image_error.h"
#include "sim/runtime/hex_text.h"

namespace sim {
namespace {

[[noreturn]] void Corrupt(const std::string& what) { throw ImageError(EFI_LOAD_ERROR, what); }
[[noreturn]] void Unsupported(const std::string& what) { throw ImageError(EFI_UNSUPPORTED, what); }

// v & (v - 1) clears the lowest set bit: 0x1000 gives 0, while 0x1800 leaves 0x1000. Zero would
// pass that test, so it is excluded first.
bool IsPowerOfTwo(UINT32 v) { return v != 0 && (v & (v - 1)) == 0; }

std::string SectionName(const UINT8 (&raw)[EFI_IMAGE_SIZEOF_SHORT_NAME]) {
  // A name that fills all eight bytes has no terminator, so the scan is bounded by the field's
  // length.
  size_t n = 0;
  while (n < EFI_IMAGE_SIZEOF_SHORT_NAME && raw[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(raw), n);
}

}  // namespace

const PeSection* PeImage::FindSection(std::string_view name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

EFI_IMAGE_DATA_DIRECTORY PeImage::Directory(UINT32 index) const {
  // A file may state fewer than 16 directories; an index past its count reads as an empty
  // directory.
  if (index >= directories.size()) return {0, 0};
  return directories[index];
}

PeImage ParsePeImage(std::span<const UINT8> file) {
  const UINT64 size = file.size();
  PeImage image;

  if (size < sizeof(EFI_IMAGE_DOS_HEADER)) Corrupt("file of " + std::to_string(size) + " bytes is too short for a DOS header");
  const auto dos = ReadAt<EFI_IMAGE_DOS_HEADER>(file, 0);
  if (dos.e_magic != EFI_IMAGE_DOS_SIGNATURE) Corrupt("no DOS header (the file does not start with \"MZ\")");
  image.peHeaderOffset = dos.e_lfanew;
  // Held in 64 bits so that the offsets added to it below cannot wrap, even for an e_lfanew near
  // 0xFFFFFFFF.
  const UINT64 pe = dos.e_lfanew;
  if (!Inside(pe, 4 + sizeof(EFI_IMAGE_FILE_HEADER), size))
    Corrupt("e_lfanew " + HexText(pe) + " does not point at a PE header inside the file of " + HexText(size) + " bytes");
  if (ReadAt<UINT32>(file, pe) != EFI_IMAGE_NT_SIGNATURE) Corrupt("no PE signature at e_lfanew " + HexText(pe));

  const auto coff = ReadAt<EFI_IMAGE_FILE_HEADER>(file, pe + 4);
  image.machine = coff.Machine;
  image.characteristics = coff.Characteristics;
  const UINT64 opt = pe + 4 + sizeof(EFI_IMAGE_FILE_HEADER);
  // Only the magic's two bytes are required at first. The PE32+ minimum is tested after the magic
  // and machine are known, so a PE32 file with its shorter header is reported as unsupported, not
  // corrupt.
  if (coff.SizeOfOptionalHeader < sizeof(UINT16))
    Corrupt("optional header of " + std::to_string(coff.SizeOfOptionalHeader) + " bytes has no room for its magic");
  if (!Inside(opt, coff.SizeOfOptionalHeader, size))
    Corrupt("optional header of " + std::to_string(coff.SizeOfOptionalHeader) + " bytes runs past the end of the file");
  image.magic = ReadAt<UINT16>(file, opt);
  if (image.magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) Unsupported("PE32 (32-bit) image; this machine runs PE32+ images");
  if (image.magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) Corrupt("optional header magic " + HexText(image.magic) + " is neither PE32 nor PE32+");
  if (coff.Machine != IMAGE_FILE_MACHINE_X64) Unsupported("machine type " + HexText(coff.Machine) + " is not x64 (0x8664)");
  if (coff.SizeOfOptionalHeader < EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64)
    Corrupt("PE32+ optional header of " + std::to_string(coff.SizeOfOptionalHeader) + " bytes is shorter than 112");

  EFI_IMAGE_OPTIONAL_HEADER64 oh{};
  // The header may be shorter than the struct, when it has fewer than 16 directories, or longer.
  // The copy takes the smaller size, and fields beyond it stay zero.
  std::memcpy(&oh, file.data() + opt, std::min<size_t>(coff.SizeOfOptionalHeader, sizeof oh));
  if (oh.NumberOfRvaAndSizes > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES)
    Corrupt("NumberOfRvaAndSizes " + std::to_string(oh.NumberOfRvaAndSizes) + " exceeds 16");
  // Each directory takes 8 bytes after the fixed 112, so 16 of them need a header of at least 240
  // bytes.
  if (coff.SizeOfOptionalHeader < EFI_IMAGE_OPTIONAL_HEADER_MINIMUM_SIZE64 + 8ull * oh.NumberOfRvaAndSizes)
    Corrupt("optional header of " + std::to_string(coff.SizeOfOptionalHeader) + " bytes cannot hold " +
            std::to_string(oh.NumberOfRvaAndSizes) + " data directories");
  image.subsystem = oh.Subsystem;
  image.imageBase = oh.ImageBase;
  image.addressOfEntryPoint = oh.AddressOfEntryPoint;
  image.sectionAlignment = oh.SectionAlignment;
  image.fileAlignment = oh.FileAlignment;
  image.sizeOfImage = oh.SizeOfImage;
  image.sizeOfHeaders = oh.SizeOfHeaders;
  image.checkSum = oh.CheckSum;
  image.directories.assign(oh.DataDirectory, oh.DataDirectory + oh.NumberOfRvaAndSizes);

  if (!IsPowerOfTwo(oh.FileAlignment) || !IsPowerOfTwo(oh.SectionAlignment) || oh.SectionAlignment < oh.FileAlignment)
    Corrupt("FileAlignment " + HexText(oh.FileAlignment) + " and SectionAlignment " + HexText(oh.SectionAlignment) +
            " are not powers of two with SectionAlignment >= FileAlignment");
  if (oh.SizeOfImage == 0 || oh.SizeOfImage > kMaxImageSize)
    Corrupt("SizeOfImage " + HexText(oh.SizeOfImage) + " is zero or larger than " + HexText(kMaxImageSize));

  // The section table follows the optional header at its stated size, which need not be the
  // struct's size.
  const UINT64 table = opt + coff.SizeOfOptionalHeader;
  const UINT64 tableSize = UINT64{coff.NumberOfSections} * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (!Inside(table, tableSize, size))
    Corrupt("section table of " + std::to_string(coff.NumberOfSections) + " entries runs past the end of the file");
  // LayOutImage copies SizeOfHeaders bytes from the file into a buffer of SizeOfImage bytes, so
  // the value must fit both.
  if (oh.SizeOfHeaders < table + tableSize || oh.SizeOfHeaders > size || oh.SizeOfHeaders > oh.SizeOfImage)
    Corrupt("SizeOfHeaders " + HexText(oh.SizeOfHeaders) + " does not cover the headers (" + HexText(table + tableSize) +
            " bytes) within the file and the image");

  for (UINT32 i = 0; i < coff.NumberOfSections; ++i) {
    const auto h = ReadAt<EFI_IMAGE_SECTION_HEADER>(file, table + UINT64{i} * sizeof(EFI_IMAGE_SECTION_HEADER));
    PeSection s{SectionName(h.Name), h.VirtualAddress, h.Misc.VirtualSize, h.PointerToRawData, h.SizeOfRawData,
                h.Characteristics};
    const std::string which = "section " + std::to_string(i) + " (\"" + s.name + "\")";
    // A section without raw data, such as one holding only zeroed variables, may state any file
    // offset; it is never read.
    if (s.rawSize != 0 && !Inside(s.rawOffset, s.rawSize, size))
      Corrupt(which + " raw data [" + HexText(s.rawOffset) + ", +" + HexText(s.rawSize) + ") lies beyond the end of the file (" +
              HexText(size) + " bytes)");
    if (s.rawSize != 0 && s.rawOffset < oh.SizeOfHeaders)
      Corrupt(which + " raw data at " + HexText(s.rawOffset) + " overlaps the headers (" + HexText(oh.SizeOfHeaders) + " bytes)");
    // The larger size must fit, which also covers a VirtualSize of 0. With VirtualSize 0 and raw
    // size 0x200 at RVA 0x1000, SizeOfImage must be at least 0x1200.
    const UINT64 span = std::max(s.virtualSize, s.rawSize);
    if (span != 0 && (s.virtualAddress < oh.SizeOfHeaders || !Inside(s.virtualAddress, span, oh.SizeOfImage)))
      Corrupt(which + " at RVA " + HexText(s.virtualAddress) + " of " + HexText(span) + " bytes lies outside the image (" +
              "headers " + HexText(oh.SizeOfHeaders) + ", SizeOfImage " + HexText(oh.SizeOfImage) + ")");
    image.sections.push_back(std::move(s));
  }

  // An entry point of 0 passes this check, so callers must handle it themselves.
  if (oh.AddressOfEntryPoint >= oh.SizeOfImage)
    Corrupt("AddressOfEntryPoint " + HexText(oh.AddressOfEntryPoint) + " lies outside the image");
  for (UINT32 d = 0; d < image.directories.size(); ++d) {
    const auto& dir = image.directories[d];
    if (dir.Size == 0) continue;
    // The certificate table is addressed by file offset; every other directory by RVA.
    if (d == EFI_IMAGE_DIRECTORY_ENTRY_SECURITY) {
      // Certificates are not part of the laid-out image, so their bounds are the file's size and
      // the end of the headers.
      if (!Inside(dir.VirtualAddress, dir.Size, size) || dir.VirtualAddress < oh.SizeOfHeaders)
        Corrupt("certificate table [" + HexText(dir.VirtualAddress) + ", +" + HexText(dir.Size) + ") lies outside the file");
    } else if (!Inside(dir.VirtualAddress, dir.Size, oh.SizeOfImage)) {
      Corrupt("data directory " + std::to_string(d) + " [" + HexText(dir.VirtualAddress) + ", +" + HexText(dir.Size) +
              ") lies outside the image");
    }
  }

  // Tested last, so a file with both a foreign subsystem and a damaged section is reported as
  // corrupt.
  if (oh.Subsystem != IMAGE_SUBSYSTEM_EFI_APPLICATION && oh.Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
      oh.Subsystem != IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER)
    Unsupported("subsystem " + std::to_string(oh.Subsystem) + " is not a UEFI application or driver (10, 11, 12)");
  return image;
}

std::span<const UINT8> SectionData(std::span<const UINT8> file, const PeSection& section) {
  // The offset of an empty section was not checked, so it must not reach subspan.
  if (section.rawSize == 0) return {};
  return file.subspan(section.rawOffset, section.rawSize);
}

std::vector<UINT8> LayOutImage(std::span<const UINT8> file, const PeImage& image) {
  // The zero fill supplies the gaps between sections and the part of a section beyond its raw
  // data.
  std::vector<UINT8> memory(image.sizeOfImage, 0);
  std::memcpy(memory.data(), file.data(), image.sizeOfHeaders);
  for (const auto& s : image.sections) {
    // VirtualSize 0 (as some linkers write) means the raw size.
    const UINT32 loaded = s.virtualSize == 0 ? s.rawSize : std::min(s.virtualSize, s.rawSize);
    // VirtualSize 0x300 with raw size 0x200 copies 0x200 bytes and leaves 0x100 zero; VirtualSize
    // 0x1F0 with the same raw size drops the last 0x10 bytes of file padding.
    if (loaded != 0) std::memcpy(memory.data() + s.virtualAddress, file.data() + s.rawOffset, loaded);
  }
  return memory;
}

UINT32 PeChecksum(std::span<const UINT8> file, UINT32 checkSumOffset) {
  UINT64 sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    UINT32 word = file[i];
    // In a file of odd length the last byte forms a word with a zero high byte.
    if (i + 1 < file.size()) word |= UINT32{file[i + 1]} << 8;
    // With the field at 0xD8, the words at 0xD8 and 0xDA count as zero.
    if (i >= checkSumOffset && i < UINT64{checkSumOffset} + 4) word = 0;
    sum += word;
    // Adds the carry back into the low 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT32>(sum + file.size());
}

}  // namespace sim
