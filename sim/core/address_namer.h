// Names what an address of a boot points at, for the log and the tools that print pointers a
// driver published: a pool block and its owner, a PCD token's data, an image and the offset in
// it (a native stub of a target image's function by that function), or a firmware volume's memory
// and the offset in it.
// The lookups are containing ones, so an address inside a block, a token's data or an image's
// code names it as well as its first byte does. Knows too whether a run of bytes lies wholly in
// what holds its first one, so that a tool reads no byte the boot does not own.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot.h"
#include "uefi/base_types.h"

namespace sim {

class AddressNamer {
 public:
  // The boot must outlive the namer; the images' code extents are taken now.
  explicit AddressNamer(const sim::Boot& boot);

  // "pool block of 1128 bytes (EfiBootServicesData) of BoardConfigDriver", "offset 8 in the
  // data of PCD token 1", "BoardConfigDriver+0x4a20", "DXE volume+0x48" (a volume by its display
  // name); nothing for an address in none of them.
  std::optional<std::string> Name(UINT64 address) const;
  // Whether the `bytes` bytes from `address` lie in one pool block, one token's data, one
  // segment of an image or one volume's memory.
  bool Holds(UINT64 address, UINT64 bytes) const;

 private:
  struct Extent {
    UINT64 start;
    UINT64 size;
  };
  // A loaded segment of an image's code (its shared object) or its laid-out memory, or a
  // firmware volume's memory (not code, offsets from its start, named without "ImageBase").
  struct ImageExtent {
    std::string image;
    UINT64 base;  // what offsets count from
    Extent extent;
    bool code;
    bool volume = false;
  };
  std::optional<Extent> ExtentOf(UINT64 address) const;
  const ImageExtent* ImageAt(UINT64 address) const;

  const sim::Boot& boot_;
  std::vector<ImageExtent> images_;
};

}  // namespace sim
