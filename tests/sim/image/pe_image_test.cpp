// The host driver image format: what dxe-pewrap writes, what a PE parser sees in it, and how
// the loader refuses damaged images.
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "sim/image/driver_image.h"
#include "sim/image/image_error.h"
#include "sim/image/pe_image.h"
#include "tests/sim/image/packed_probe.h"
#include "tests/sim/image/probe_fixture.h"

namespace sim::test {
namespace {

// Checks the driver image format from three sides: the bytes the wrapper builds, the fields a PE
// parser reads back, and the errors LoadImage gives for damaged files. Damage is written at
// offsets that LayoutOf takes from the intact probe image, and each case works on its own copy. A
// case expects a status and a piece of log text together, because many kinds of damage share one
// status. The read and write helpers go through memcpy, since a field in a byte vector need not be
// aligned.
UINT32 Read32(const std::vector<UINT8>& f, size_t at) {
  UINT32 v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
// Writes in host byte order, which on x64 is the little-endian order of PE files. The caller must
// pick an offset with four bytes left in the vector.
void Write32(std::vector<UINT8>& f, size_t at, UINT32 v) { std::memcpy(f.data() + at, &v, 4); }
void Write16(std::vector<UINT8>& f, size_t at, UINT16 v) { std::memcpy(f.data() + at, &v, 2); }

TEST(DriverImage, WrapsTheSharedObjectByteForByte) {
  const auto& elf = ProbeSharedObject();
  const auto image = BuildDriverImage(elf, "ProbeEntry");
  // dxe-pewrap writes exactly what the library builds.
  EXPECT_EQ(image, ProbeImage());

  const PeImage pe = ParsePeImage(image);
  EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(pe.magic, EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(pe.subsystem, IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  // The checksum field lies 88 bytes into the PE header: 4 for the signature, 20 for the file
  // header and 64 into the optional header. PeChecksum is told where it is because the sum leaves
  // the field itself out.
  EXPECT_EQ(pe.checkSum, PeChecksum(image, pe.peHeaderOffset + 88));
  EXPECT_FALSE(pe.IsSigned());
  ASSERT_EQ(pe.sections.size(), 2u);
  EXPECT_EQ(pe.sections[0].name, ".text");
  EXPECT_EQ(pe.addressOfEntryPoint, pe.sections[0].virtualAddress);
  // An empty import directory means that a PE loader has nothing to resolve; what the driver needs
  // is described in the embedded ELF.
  EXPECT_EQ(pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT).Size, 0u);

  const auto payload = FindDriverPayload(image, pe);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->entrySymbol, "ProbeEntry");
  // The form with four iterators compares lengths too, so a payload that is cut short or padded
  // fails.
  EXPECT_TRUE(std::equal(payload->elf.begin(), payload->elf.end(), elf.begin(), elf.end()));
}

// Other link settings make packed relative relocations (which then relocate the init and fini
// arrays too) and version definitions: the checks follow both. (This machine's dynamic loader
// wants a version dependency for packed relocations that the linker at hand does not write, so
// the object is checked here, not opened.)
TEST(DriverImage, AcceptsPackedRelocationsAndVersionDefinitions) {
  const auto& packed = PackedProbeImage();
  const PeImage pe = ParsePeImage(packed);
  // Declared outside the macro, so that the result can be examined after the call that must not
  // throw.
  std::optional<DriverPayload> payload;
  EXPECT_NO_THROW(payload = FindDriverPayload(packed, pe));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->entrySymbol, "ProbeEntry");
}

TEST(DriverImage, RefusesWhatIsNotADriverObject) {
  const auto& elf = ProbeSharedObject();
  // The object is good here; the name is refused because a C identifier cannot begin with a digit.
  EXPECT_THROW(BuildDriverImage(elf, "1Entry"), ImageError);
  // Forty bytes still hold the ELF magic but are fewer than the 64 of an ELF64 header.
  std::vector<UINT8> text(elf.begin(), elf.begin() + 40);
  EXPECT_THROW(BuildDriverImage(text, "ProbeEntry"), ImageError);
}

// An independent PE parser reads the image as a valid x64 boot service driver.
TEST(DriverImage, IsAValidPeFileToPefile) {
  if (std::system(PYTHON3 " -c 'import pefile' 2>/dev/null") != 0) GTEST_SKIP() << "python3 pefile is not installed";
  // The script passes through two layers of quoting: four backslashes here become two in the
  // string and one after the shell, so Python sees a zero byte to strip from the padded section
  // names. A failed comparison exits with 1, and a Python exception also gives a non-zero status.
  const std::string script =
      PYTHON3 " -c \"import pefile,sys\n"
      "p = pefile.PE(sys.argv[1])\n"
      "o = p.OPTIONAL_HEADER\n"
      "ok = (p.FILE_HEADER.Machine == 0x8664 and o.Magic == 0x20B and o.Subsystem == 11\n"
      "      and p.verify_checksum() and not hasattr(p, 'DIRECTORY_ENTRY_IMPORT')\n"
      "      and o.SizeOfImage % o.SectionAlignment == 0 and o.SizeOfHeaders % o.FileAlignment == 0\n"
      "      and [s.Name.rstrip(b'\\\\0') for s in p.sections] == [b'.text', b'.dxeelf']\n"
      "      and p.sections[0].contains_rva(o.AddressOfEntryPoint))\n"
      "sys.exit(0 if ok else 1)\" " PROBE_DRIVER_EFI;
  EXPECT_EQ(std::system(script.c_str()), 0);
}

struct Corruption {
  const char* what;
  // Gets the layout of the undamaged file. In a section header, +8 is the virtual size, +12 the
  // RVA and +20 the raw data offset, all counted from l.elfSection.
  std::function<void(std::vector<UINT8>&, const Layout&)> damage;
  EFI_STATUS status;
  const char* message;  // part of the log line LoadImage writes
};

void PrintTo(const Corruption& c, std::ostream* os) { *os << c.what; }

class DamagedImage : public ::testing::TestWithParam<Corruption> {};

// Goes through LoadImage rather than the parser alone, so it also covers how an error becomes a
// status, a log line and a handle that stays null.
TEST_P(DamagedImage, IsRefusedWithAClearError) {
  const Corruption& c = GetParam();
  std::vector<UINT8> file = ProbeImage();
  // LayoutOf runs before the damage, while the headers can still be followed.
  c.damage(file, LayoutOf(file));
  ProbeBoot boot;
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(boot.Load(file, &handle), c.status);
  EXPECT_EQ(handle, nullptr);
  // The text shows which check refused the file; without it, a row could pass because some other
  // check gave the same status.
  EXPECT_NE(boot.ImageLog().find(c.message), std::string::npos) << boot.ImageLog();
}

// Offset of a dynamic entry with tag `tag` inside the probe image's ELF, or 0.
size_t DynamicEntry(const std::vector<UINT8>& file, const Layout& l, Elf64_Sxword tag) {
  // The payload header holds the ELF's offset at +20, counted from the payload and not from the
  // start of the file. The sum is a file offset, and every ELF offset below is added to it.
  const size_t elf = l.elfPayload + Read32(file, l.elfPayload + 20);
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data() + elf, sizeof eh);
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, file.data() + elf + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_DYNAMIC) continue;
    for (size_t off = 0; off < ph.p_filesz; off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, file.data() + elf + ph.p_offset + off, sizeof d);
      // Returns an offset into the whole file. Zero can stand for "not found" because the DOS
      // header is there.
      if (d.d_tag == tag) return elf + ph.p_offset + off;
    }
  }
  return 0;
}

// Offsets follow the PE32+ layout: the file header starts at l.pe + 4, and the data directories
// start 112 bytes into the optional header, 8 bytes each. Sixteen directories make 112 + 16 * 8 =
// 240 bytes, the normal size; room for 15 makes 232, which cannot hold the 16 that the header
// still announces. In the payload header, +8 is the version, +12 and +16 place the entry name, and
// +20 and +24 place the ELF.
INSTANTIATE_TEST_SUITE_P(
    Loader, DamagedImage,
    ::testing::Values(
        Corruption{"empty", [](auto& f, auto&) { f.clear(); }, EFI_LOAD_ERROR, "too short for a DOS header"},
        Corruption{"no MZ", [](auto& f, auto&) { f[0] = 'X'; }, EFI_LOAD_ERROR, "no DOS header"},
        Corruption{"e_lfanew past the end", [](auto& f, auto&) { Write32(f, 0x3C, static_cast<UINT32>(f.size()) - 8); },
                   EFI_LOAD_ERROR, "e_lfanew"},
        Corruption{"e_lfanew huge", [](auto& f, auto&) { Write32(f, 0x3C, 0xFFFFFFF0u); }, EFI_LOAD_ERROR, "e_lfanew"},
        Corruption{"no PE signature", [](auto& f, auto& l) { f[l.pe] = 'Q'; }, EFI_LOAD_ERROR, "no PE signature"},
        Corruption{"i386 machine", [](auto& f, auto& l) { Write16(f, l.pe + 4, IMAGE_FILE_MACHINE_I386); },
                   EFI_UNSUPPORTED, "is not x64"},
        Corruption{"unknown magic", [](auto& f, auto& l) { Write16(f, l.optional, 0x30B); }, EFI_LOAD_ERROR,
                   "neither PE32 nor PE32+"},
        Corruption{"PE32 magic", [](auto& f, auto& l) { Write16(f, l.optional, 0x10B); }, EFI_UNSUPPORTED, "PE32 (32-bit)"},
        Corruption{"Windows subsystem", [](auto& f, auto& l) { Write16(f, l.optional + 68, 2); }, EFI_UNSUPPORTED,
                   "subsystem 2"},
        Corruption{"17 data directories", [](auto& f, auto& l) { Write32(f, l.optional + 108, 17); }, EFI_LOAD_ERROR,
                   "NumberOfRvaAndSizes 17"},
        Corruption{"section table past the end", [](auto& f, auto& l) { Write16(f, l.pe + 6, 0xFFFF); },
                   EFI_LOAD_ERROR, "section table"},
        Corruption{"section beyond the file", [](auto& f, auto& l) { Write32(f, l.elfSection + 20, 0x7FFFFF00u); },
                   EFI_LOAD_ERROR, "beyond the end of the file"},
        Corruption{"file cut short", [](auto& f, auto&) { f.resize(f.size() / 2); }, EFI_LOAD_ERROR,
                   "beyond the end of the file"},
        Corruption{"section outside the image", [](auto& f, auto& l) { Write32(f, l.elfSection + 12, 0x7FFF0000u); },
                   EFI_LOAD_ERROR, "outside the image"},
        Corruption{"entry point outside the image", [](auto& f, auto& l) { Write32(f, l.optional + 16, 0x7FFF0000u); },
                   EFI_LOAD_ERROR, "AddressOfEntryPoint"},
        Corruption{"certificate table outside the file",
                   [](auto& f, auto& l) {
                     // Directory 4 is the certificate table, whose first word is a file offset and
                     // not an RVA as in the other directories.
                     Write32(f, l.optional + 112 + 4 * 8, 0x200);
                     // The size is what takes the table past the end of the file.
                     Write32(f, l.optional + 112 + 4 * 8 + 4, 0x7FFFFFFFu);
                   },
                   EFI_LOAD_ERROR, "certificate table"},
        Corruption{"optional header without its magic", [](auto& f, auto& l) { Write16(f, l.pe + 20, 1); },
                   EFI_LOAD_ERROR, "optional header of 1 bytes has no room for its magic"},
        Corruption{"optional header past the end", [](auto& f, auto& l) { f.resize(l.optional + 100); },
                   EFI_LOAD_ERROR, "optional header of 240 bytes runs past the end of the file"},
        Corruption{"optional header shorter than PE32+", [](auto& f, auto& l) { Write16(f, l.pe + 20, 100); },
                   EFI_LOAD_ERROR, "PE32+ optional header of 100 bytes is shorter than 112"},
        Corruption{"optional header without room for its directories",
                   [](auto& f, auto& l) { Write16(f, l.pe + 20, 112 + 8 * 15); }, EFI_LOAD_ERROR,
                   "optional header of 232 bytes cannot hold 16 data directories"},
        Corruption{"file alignment not a power of two", [](auto& f, auto& l) { Write32(f, l.optional + 36, 0x300); },
                   EFI_LOAD_ERROR, "FileAlignment 0x300 and SectionAlignment 0x1000 are not powers of two"},
        Corruption{"section alignment below file alignment", [](auto& f, auto& l) { Write32(f, l.optional + 32, 0x100); },
                   EFI_LOAD_ERROR, "with SectionAlignment >= FileAlignment"},
        Corruption{"no image size", [](auto& f, auto& l) { Write32(f, l.optional + 56, 0); }, EFI_LOAD_ERROR,
                   "SizeOfImage 0x0 is zero or larger than 0x10000000"},
        Corruption{"image size above the limit", [](auto& f, auto& l) { Write32(f, l.optional + 56, 0x10001000); },
                   EFI_LOAD_ERROR, "SizeOfImage 0x10001000 is zero or larger"},
        Corruption{"headers larger than stated", [](auto& f, auto& l) { Write32(f, l.optional + 60, 0x100); },
                   EFI_LOAD_ERROR, "SizeOfHeaders 0x100 does not cover the headers"},
        Corruption{"headers larger than the file", [](auto& f, auto& l) { Write32(f, l.optional + 60, 0x7FFFF000); },
                   EFI_LOAD_ERROR, "SizeOfHeaders 0x7FFFF000 does not cover the headers"},
        Corruption{"section raw data inside the headers", [](auto& f, auto& l) { Write32(f, l.elfSection + 20, 0x100); },
                   EFI_LOAD_ERROR, "raw data at 0x100 overlaps the headers"},
        Corruption{"section placed over the headers", [](auto& f, auto& l) { Write32(f, l.elfSection + 12, 0x100); },
                   EFI_LOAD_ERROR, "section 1 (\".dxeelf\") at RVA 0x100"},
        Corruption{"data directory outside the image",
                   [](auto& f, auto& l) {
                     // Directory 1 is the import table. Its RVA is above 0x10000000, the largest
                     // image size allowed, so it is outside whatever SizeOfImage says.
                     Write32(f, l.optional + 112 + 1 * 8, 0x7FFF0000);
                     // The size must not be zero, as that would mark the directory as absent.
                     Write32(f, l.optional + 112 + 1 * 8 + 4, 0x10);
                   },
                   EFI_LOAD_ERROR, "data directory 1 [0x7FFF0000, +0x10) lies outside the image"},
        Corruption{"certificate table inside the headers",
                   [](auto& f, auto& l) {
                     // These bytes exist in the file but belong to the headers, so the start of
                     // the table is wrong and not its length: the range ends at 0x20. The message
                     // is the same as for a table past the end.
                     Write32(f, l.optional + 112 + 4 * 8, 0x10);
                     Write32(f, l.optional + 112 + 4 * 8 + 4, 0x10);
                   },
                   EFI_LOAD_ERROR, "certificate table [0x10, +0x10) lies outside the file"},
        Corruption{"payload section too short", [](auto& f, auto& l) { Write32(f, l.elfSection + 8, 8); }, EFI_LOAD_ERROR,
                   "section .dxeelf: too short for its header (8 bytes)"},
        Corruption{"payload version 2", [](auto& f, auto& l) { Write32(f, l.elfPayload + 8, 2); }, EFI_LOAD_ERROR,
                   "section .dxeelf: version 2 is not 1"},
        Corruption{"entry name outside its section", [](auto& f, auto& l) { Write32(f, l.elfPayload + 12, 0x7FFFFFF0u); },
                   EFI_LOAD_ERROR, "section .dxeelf: entry name lies outside the section"},
        Corruption{"empty entry name", [](auto& f, auto& l) { Write32(f, l.elfPayload + 16, 0); }, EFI_LOAD_ERROR,
                   "section .dxeelf: entry name lies outside the section"},
        Corruption{"entry name not an identifier",
                   [](auto& f, auto& l) { f[l.elfPayload + Read32(f, l.elfPayload + 12)] = '-'; }, EFI_LOAD_ERROR,
                   "section .dxeelf: entry name is not a C identifier"},
        Corruption{"payload signature", [](auto& f, auto& l) { f[l.elfPayload] = 'x'; }, EFI_LOAD_ERROR,
                   "DXE-ELF"},
        Corruption{"ELF beyond its section", [](auto& f, auto& l) { Write32(f, l.elfPayload + 24, 0x7FFFFFFFu); },
                   EFI_LOAD_ERROR, "runs past the section"},
        Corruption{"truncated ELF", [](auto& f, auto& l) { Write32(f, l.elfPayload + 24, 300); }, EFI_LOAD_ERROR,
                   "embedded ELF: "},
        Corruption{"ELF header damaged",
                   [](auto& f, auto& l) { f[l.elfPayload + Read32(f, l.elfPayload + 20) + 1] = 'X'; },
                   EFI_LOAD_ERROR, "no ELF magic"},
        Corruption{"ELF with a SONAME",
                   [](auto& f, auto& l) {
                     // The DT_FLAGS entry is turned into a SONAME entry in place, so the dynamic
                     // section keeps its size and the other entries stay where they are.
                     const size_t entry = DynamicEntry(f, l, DT_FLAGS);
                     // Without this stop, an offset of 0 would put the tag over the DOS header and
                     // the file would be refused for another reason.
                     ASSERT_NE(entry, 0u);
                     const Elf64_Sxword soname = DT_SONAME;
                     // Only the tag, the first eight bytes of the entry, is replaced; the value
                     // after it stays.
                     std::memcpy(f.data() + entry, &soname, sizeof soname);
                   },
                   EFI_LOAD_ERROR, "SONAME"}),
    [](const auto& info) {
      // GoogleTest does not take spaces or punctuation in a test name, so "no MZ" becomes "noMZ".
      // Descriptions must still differ once those characters are gone, because names within a
      // suite have to be unique.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
}  // namespace sim::test
