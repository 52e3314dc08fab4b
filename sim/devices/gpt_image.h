// The bytes of a GPT disk's partition tables: the protective MBR, the primary header and entry
// array, and their backup at the end of the disk, each header with its CRC32s. Every other
// block of the disk reads as zeros (DiskImage).
#pragma once
#include <span>
#include <vector>

#include "sim/devices/disk_layout.h"

namespace sim {

struct GptImage {
  std::vector<UINT8> head;  // LBA 0 up to FirstUsableLBA
  std::vector<UINT8> tail;  // the last entryBlocks + 1 blocks: backup entries, then the backup header
};

// The partitions' names must be valid (LayOutDisk checked them).
GptImage BuildGptImage(const DiskSpec& disk, const DiskLayout& layout);

}  // namespace sim
