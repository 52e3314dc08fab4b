/*
 * Lays a PE image out in an arena block and makes it runnable at that address. Headers and
 * sections are copied to their RVAs first, then the base relocations are patched in the copy, and
 * last the executable sections are scanned for their ranges and pause instructions. An exception
 * on the way frees the block; on success it passes to the caller.
 */
#include "sim/emulator/target_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/unaligned.h"
#include "sim/image/image_error.h"

namespace sim {
namespace {

constexpr UINT16 kRelocAbsolute = 0;
constexpr UINT16 kRelocDir64 = 10;
constexpr UINT32 kDelayImportDirectory = 13;

[[noreturn]] void Refuse(const std::string& what) { throw ImageError(EFI_LOAD_ERROR, what); }

// Adds delta to each 64-bit address the relocation table lists. Unsigned wraparound makes this
// right for a block below the preferred base as well.
void ApplyRelocations(std::span<UINT8> memory, const PeImage& image, UINT64 delta) {
  const EFI_IMAGE_DATA_DIRECTORY dir = image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC);
  if (dir.Size == 0) return;
  // ParsePeImage checked that the directory lies inside the image.
  UINT64 at = dir.VirtualAddress;
  const UINT64 end = UINT64{dir.VirtualAddress} + dir.Size;
  while (at + 8 <= end) {
    const UINT32 page = ReadUnaligned32(memory.data() + at);
    const UINT32 blockSize = ReadUnaligned32(memory.data() + at + 4);
    // A size under 8 could not cover the block's own header, and a size of 0 would keep the loop
    // in place for good.
    if (blockSize < 8 || at + blockSize > end)
      Refuse("base relocation block at RVA " + std::to_string(at) + " of " + std::to_string(blockSize) +
             " bytes runs past its directory");
    for (UINT64 entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
      const UINT16 value = ReadUnaligned16(memory.data() + entry);
      const UINT16 type = value >> 12;
      if (type == kRelocAbsolute) continue;  // padding
      if (type != kRelocDir64) Refuse("base relocation of type " + std::to_string(type) + " (only DIR64 is supported)");
      // The low 12 bits are an offset in the page: value 0xA3F0 on page 0x1000 is type 10 at RVA
      // 0x13F0.
      const UINT64 target = UINT64{page} + (value & 0xFFF);
      if (target + 8 > memory.size())
        Refuse("DIR64 relocation at RVA " + std::to_string(target) + " lies outside the image");
      WriteUnaligned64(memory.data() + target, ReadUnaligned64(memory.data() + target) + delta);
    }
    at += blockSize;
  }
}

}  // namespace

TargetImage LoadTargetImage(std::span<const UINT8> file, const PeImage& image, Arena& arena) {
  if (image.Directory(EFI_IMAGE_DIRECTORY_ENTRY_IMPORT).Size != 0 || image.Directory(kDelayImportDirectory).Size != 0)
    Refuse("the image imports from other images, which a UEFI driver cannot");
  // Whole pages, so that no pool block shares a page with the image's code (a guest write to a
  // page holding code it ran makes the emulator drop that code).
  constexpr UINT64 kPage = 4096;
  // Rounds up to a page: 0x2345 bytes take 0x3000, while the memory span below keeps the exact
  // image size.
  auto* base = static_cast<UINT8*>(arena.Allocate((UINT64{image.sizeOfImage} + kPage - 1) & ~(kPage - 1), kPage));
  if (base == nullptr)
    throw ImageError(EFI_OUT_OF_RESOURCES, "no room for " + std::to_string(image.sizeOfImage) + " bytes of image");
  // Frees the block if anything below throws, such as a refused relocation.
  struct Release {
    Arena& arena;
    UINT8* base;
    ~Release() {
      if (base != nullptr) (void)arena.Free(base);
    }
  } release{arena, base};

  TargetImage loaded;
  loaded.memory = {base, image.sizeOfImage};
  std::memcpy(base, file.data(), image.sizeOfHeaders);
  for (const PeSection& s : image.sections) {
    // VirtualSize 0 (as some linkers write) means the raw size.
    const UINT32 bytes = s.virtualSize == 0 ? s.rawSize : std::min(s.virtualSize, s.rawSize);
    // No more than the file holds is copied, so a section with a larger virtual size gets only its
    // raw bytes here.
    if (bytes != 0) std::memcpy(base + s.virtualAddress, file.data() + s.rawOffset, bytes);
  }
  // The sections must be in place by now, as both the relocation table and its targets are read
  // from the copy. Preferred 0x140000000 and landed at 0x200000000 gives a delta of 0xC0000000.
  ApplyRelocations(loaded.memory, image, reinterpret_cast<UINT64>(base) - image.imageBase);

  const auto address = reinterpret_cast<UINT64>(base);
  loaded.entry = address + image.addressOfEntryPoint;
  for (const PeSection& s : image.sections) {
    if ((s.characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) == 0) continue;  // data only
    const UINT64 size = std::max(s.virtualSize, s.rawSize);
    loaded.code.push_back({address + s.virtualAddress, address + s.virtualAddress + size});
    // Looks at every byte offset, since x86 instructions have no alignment.
    for (UINT64 i = s.virtualAddress; i + 1 < s.virtualAddress + size; ++i)
      if (base[i] == 0xF3 && base[i + 1] == 0x90) loaded.pauses.push_back(address + i);
  }
  // From here on the caller owns the block, so the guard must not free it.
  release.base = nullptr;
  return loaded;
}

}  // namespace sim
