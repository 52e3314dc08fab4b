// The content of one simulated disk: its layout and partition tables, read as blocks. Nothing
// but the tables is stored; every other block reads as zeros, so a disk of any size costs only
// its tables.
#pragma once
#include <span>

#include "sim/devices/disk_layout.h"
#include "sim/devices/gpt_image.h"

namespace sim {

class DiskImage {
 public:
  // Throws std::invalid_argument as LayOutDisk does.
  explicit DiskImage(const DiskSpec& disk);

  const DiskLayout& Layout() const { return layout_; }
  const GptImage& Tables() const { return tables_; }
  UINT64 SizeBytes() const { return layout_.blockCount * layout_.blockSize; }

  // Reads the bytes from `offset` into `out`, which must lie within the disk.
  void Read(UINT64 offset, std::span<UINT8> out) const;

 private:
  DiskLayout layout_;
  GptImage tables_;
};

}  // namespace sim
