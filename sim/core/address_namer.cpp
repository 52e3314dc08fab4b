/*
 * Resolves a raw address to a readable name or to the extent that contains it. The constructor
 * takes a snapshot of the volume and image extents, while pool blocks, PCD data and target
 * function stubs are looked up in the live boot at each query. Name and ExtentOf ask the pool
 * first, then the PCD store, then the snapshot, so both settle on the same owner when ranges
 * overlap. Holds builds on ExtentOf.
 */
#include "sim/core/address_namer.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>

#include "sim/firmware/firmware_volumes.h"
#include "sim/image/image_table.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/runtime/hex_text.h"
#include "sim/services/guid_names.h"
#include "sim/services/pool.h"

namespace sim {
namespace {

const void* Pointer(UINT64 address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

// The first test keeps the subtraction from wrapping, and start + size is never formed, so a range
// that ends at the top of the address space works too. With start 0x1000 and size 0x10, 0x100f is
// inside and 0x1010 is not.
bool Within(UINT64 start, UINT64 size, UINT64 address) { return address >= start && address - start < size; }

// The loaded segments of the shared object that holds `code`, with its load base.
struct Segments {
  UINT64 base = 0;
  std::vector<std::pair<UINT64, UINT64>> extents;  // start, size
};
// Finds the shared object's load base through its link map, then picks the object with that base
// from the loaded ones. If the lookup fails, the result has no extents and the caller adds
// nothing.
Segments SegmentsOf(const void* code) {
  Segments found;
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(code, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) return found;
  found.base = map->l_addr;
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) {
        auto* s = static_cast<Segments*>(data);
        // Returning 0 goes on to the next object; the 1 after the match ends the walk.
        if (object->dlpi_addr != s->base) return 0;
        for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = object->dlpi_phdr[i];
          if (segment.p_type == PT_LOAD && segment.p_memsz != 0)
            s->extents.emplace_back(s->base + segment.p_vaddr, segment.p_memsz);
        }
        return 1;
      },
      &found);
  return found;
}

}  // namespace

// Images loaded after this point are not in the snapshot, so a namer has to be made once the
// images of interest are there. An image can add several entries: one per code segment, one for
// guest memory and one for its laid-out memory.
AddressNamer::AddressNamer(const sim::Boot& boot) : boot_(boot) {
  if (boot.firmwareVolumes != nullptr) {
    for (const auto& volume : boot.firmwareVolumes->All()) {
      const FirmwareVolumeImage& image = volume->Image();
      const std::string& display = volume->Spec().displayName;
      images_.push_back({display.empty() ? "firmware volume " + GuidToString(volume->Spec().name) : display,
                         image.Address(),
                         {image.Address(), image.Length()},
                         false,
                         true});
    }
  }
  if (boot.images == nullptr) return;
  for (const auto& image : boot.images->All()) {
    if (image->entry != nullptr && image->code) {
      const Segments segments = SegmentsOf(reinterpret_cast<const void*>(image->entry));
      for (const auto& [start, size] : segments.extents)
        images_.push_back({image->name, segments.base, {start, size}, true});
    }
    if (!image->guestMemory.empty()) {
      // A target image runs where the CPU emulator laid it out: code and data, as one.
      const auto start = reinterpret_cast<UINT64>(image->guestMemory.data());
      images_.push_back({image->name, start, {start, image->guestMemory.size()}, true});
    }
    if (!image->memory.empty()) {
      const auto start = reinterpret_cast<UINT64>(image->memory.data());
      images_.push_back({image->name, start, {start, image->memory.size()}, false});
    }
  }
}

// The first match wins. The pointer stays good for the namer's life because images_ does not
// change after construction.
const AddressNamer::ImageExtent* AddressNamer::ImageAt(UINT64 address) const {
  for (const ImageExtent& image : images_)
    if (Within(image.extent.start, image.extent.size, address)) return &image;
  return nullptr;
}

std::optional<AddressNamer::Extent> AddressNamer::ExtentOf(UINT64 address) const {
  if (boot_.pool != nullptr)
    if (const sim::Allocation* block = boot_.pool->FindContaining(Pointer(address)))
      return Extent{reinterpret_cast<UINT64>(block->address), block->size};
  // The store reports how far into the data the address lies, so subtracting that offset gives the
  // start.
  if (boot_.pcds != nullptr)
    if (auto data = boot_.pcds->FindData(Pointer(address))) return Extent{address - data->offset, data->size};
  if (const ImageExtent* image = ImageAt(address)) return image->extent;
  return std::nullopt;
}

std::optional<std::string> AddressNamer::Name(UINT64 address) const {
  if (boot_.pool != nullptr) {
    if (const sim::Allocation* block = boot_.pool->FindContaining(Pointer(address))) {
      // A block at 0x5000 asked about 0x5008 gives "offset 8 in the pool block of ..."; its first
      // byte gives the block's name alone.
      const UINT64 offset = address - reinterpret_cast<UINT64>(block->address);
      std::string name = std::string(block->kind == sim::AllocationKind::Pool ? "pool block" : "pages") + " of " +
                         std::to_string(block->size) + " bytes (" + std::string(sim::MemoryTypeName(block->type)) +
                         ") of " + boot_.pool->OwnerName(block->owner);
      return offset == 0 ? name : "offset " + std::to_string(offset) + " in the " + name;
    }
  }
  if (boot_.pcds != nullptr) {
    if (auto data = boot_.pcds->FindData(Pointer(address))) {
      std::string name = "data of PCD token " + std::to_string(data->token);
      return data->offset == 0 ? name : "offset " + std::to_string(data->offset) + " in the " + name;
    }
  }
  // Offsets count from the base, not from the segment that matched: with base 0x10000 and a
  // segment at 0x11000, address 0x11020 is offset 0x1020.
  if (const ImageExtent* image = ImageAt(address))
    return image->image + (image->code || image->volume ? "+" : " ImageBase+") + LowerHexText(address - image->base);
  // A target image's function handed to native code is a stub that enters it.
  if (const ImageEngine* engine = boot_.images != nullptr ? boot_.images->ExistingEngine() : nullptr)
    if (const UINT64 guest = engine->GuestFunctionOf(address); guest != 0)
      if (const ImageExtent* image = ImageAt(guest)) return image->image + "+" + LowerHexText(guest - image->base);
  return std::nullopt;
}

bool AddressNamer::Holds(UINT64 address, UINT64 bytes) const {
  const std::optional<Extent> extent = ExtentOf(address);
  if (!extent) return false;
  // ExtentOf guarantees that the address is inside, so this cannot wrap. At offset 16 of a 64-byte
  // block the room is 48 bytes. Comparing with the room avoids address + bytes, which could
  // overflow for a huge count.
  const UINT64 room = extent->size - (address - extent->start);
  return bytes <= room;
}

}  // namespace sim
