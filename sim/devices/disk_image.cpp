/*
 * Answers a read by zeroing the output and then copying in whatever parts of the two stored
 * partition table areas the range overlaps.
 */
#include "sim/devices/disk_image.h"

#include <algorithm>
#include <cstring>

namespace sim {

DiskImage::DiskImage(const DiskSpec& disk) : layout_(LayOutDisk(disk)), tables_(BuildGptImage(disk, layout_)) {}

void DiskImage::Read(UINT64 offset, std::span<UINT8> out) const {
  std::fill(out.begin(), out.end(), 0);
  const UINT64 end = offset + out.size();
  // Copies the overlap of the read with one area. Reading 100 bytes at offset 1000 against a
  // 1024-byte area at 0 copies 24 bytes; without an overlap from reaches to and nothing is copied.
  const auto copy = [&](std::span<const UINT8> area, UINT64 areaStart) {
    const UINT64 from = std::max(offset, areaStart);
    const UINT64 to = std::min(end, areaStart + area.size());
    if (from >= to) return;
    std::memcpy(out.data() + (from - offset), area.data() + (from - areaStart), to - from);
  };
  copy(tables_.head, 0);
  copy(tables_.tail, SizeBytes() - tables_.tail.size());
}

}  // namespace sim
