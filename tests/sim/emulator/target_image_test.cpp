// Laying a target image out in guest memory: its relocations, and the images it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "platform/unaligned.h"
#include "sim/emulator/target_image.h"
#include "sim/image/image_error.h"
#include "tests/sim/emulator/emulator_fixture.h"

namespace sim::test {
namespace {

// The offset of data directory `index` in the file.
size_t Directory(const std::vector<UINT8>& file, UINT32 index) {
  // The dword at 0x3C gives the offset of the PE signature. Past it come 4 signature bytes, the
  // 20-byte file header and the 112 bytes of a PE32+ optional header before its directories, at 8
  // bytes each.
  return ReadUnaligned32(file.data() + 0x3C) + 4 + 20 + 112 + 8 * index;
}

TEST(TargetImage, AppliesItsDir64Relocations) {
  const std::vector<UINT8>& file = GuestImage();
  const PeImage pe = ParsePeImage(file);
  ASSERT_NE(pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
  Arena arena(16 << 20);
  const TargetImage image = LoadTargetImage(file, pe, arena);
  const std::vector<UINT8> linked = LayOutImage(file, pe);
  // Unsigned, so a load address below the linked base wraps around, and adding the delta still
  // gives the right pointer.
  const UINT64 delta = reinterpret_cast<UINT64>(image.memory.data()) - pe.imageBase;
  // Every DIR64 slot moved by the load delta; every other byte as linked.
  const auto reloc = pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  std::vector<bool> relocated(linked.size(), false);
  int slots = 0;
  // Walks the blocks in the linked copy: an 8-byte header with page and block size, then two-byte
  // entries. The size includes the header, so it leads straight to the next block.
  for (UINT32 at = reloc.VirtualAddress; at < reloc.VirtualAddress + reloc.Size;) {
    const UINT32 page = ReadUnaligned32(linked.data() + at), size = ReadUnaligned32(linked.data() + at + 4);
    for (UINT32 e = at + 8; e < at + size; e += 2) {
      const UINT16 v = ReadUnaligned16(linked.data() + e);
      // The top four bits are the type and 10 is DIR64. Other entries, such as type 0 padding,
      // mark no slot, so the bytes they point at must stay as linked.
      if (v >> 12 != 10) continue;
      const UINT32 rva = page + (v & 0xFFF);
      EXPECT_EQ(ReadUnaligned64(image.memory.data() + rva), ReadUnaligned64(linked.data() + rva) + delta);
      for (int i = 0; i < 8; ++i) relocated[rva + i] = true;
      ++slots;
    }
    at += size;
  }
  EXPECT_GT(slots, 0);
  for (size_t i = 0; i < linked.size(); ++i)
    if (!relocated[i]) ASSERT_EQ(image.memory[i], linked[i]) << i;
  EXPECT_EQ(image.entry, reinterpret_cast<UINT64>(image.memory.data()) + pe.addressOfEntryPoint);
  ASSERT_FALSE(image.code.empty());
  EXPECT_FALSE(image.pauses.empty());  // the test image's Pause loop
}

struct RefusedCase {
  const char* name;
  std::function<void(std::vector<UINT8>&)> damage;
};

class TargetImageRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(TargetImageRefused, WithLoadError) {
  std::vector<UINT8> file = GuestImage();
  GetParam().damage(file);
  // Parsed outside the try block: the damaged file must still get through the parser, so that the
  // refusal tested is the loader's own.
  const PeImage pe = ParsePeImage(file);
  Arena arena(16 << 20);
  try {
    (void)LoadTargetImage(file, pe, arena);
    FAIL() << "loaded";
  } catch (const ImageError& e) {
    EXPECT_EQ(e.Status(), EFI_LOAD_ERROR);
  }
  EXPECT_EQ(arena.LiveBytes(), 0u);  // nothing kept
}

// The first relocation block's header, in the file.
size_t FirstRelocBlock(const std::vector<UINT8>& file) {
  // Turns the directory's RVA into a file offset through the section whose raw data holds it. An
  // RVA of 0x5010 in a section at 0x5000 with raw offset 0x3000 would give 0x3010.
  const PeImage pe = ParsePeImage(file);
  const UINT32 rva = pe.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress;
  for (const PeSection& s : pe.sections)
    if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize) return s.rawOffset + (rva - s.virtualAddress);
  return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Images, TargetImageRefused,
    testing::Values(
        RefusedCase{"Imports",
                    [](std::vector<UINT8>& f) {
                      // Directory 1 is the import table; a nonzero address and size make the image
                      // claim imports.
                      WriteUnaligned32(f.data() + Directory(f, 1), 0x1000);
                      WriteUnaligned32(f.data() + Directory(f, 1) + 4, 0x14);
                    }},
        RefusedCase{"RelocationBlockPastItsDirectory",
                    [](std::vector<UINT8>& f) { WriteUnaligned32(f.data() + FirstRelocBlock(f) + 4, 0x10000); }},
        RefusedCase{"RelocationBlockShorterThanItsHeader",
                    [](std::vector<UINT8>& f) { WriteUnaligned32(f.data() + FirstRelocBlock(f) + 4, 4); }},
        RefusedCase{"HighLowRelocation",
                    [](std::vector<UINT8>& f) {
                      const size_t entry = FirstRelocBlock(f) + 8;
                      // Only the type in the top four bits changes, to 3 (HIGHLOW, a 32-bit slot);
                      // the page offset stays, so the type alone is what is refused.
                      WriteUnaligned16(f.data() + entry, (3 << 12) | (ReadUnaligned16(f.data() + entry) & 0xFFF));
                    }},
        RefusedCase{"RelocationOutsideTheImage",
                    [](std::vector<UINT8>& f) { WriteUnaligned32(f.data() + FirstRelocBlock(f), 0x7FFFF000); }}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sim::test
